// The root-level entry points of a B-tree.
#include "engine/storage/NimbraBTree.h"

#include "engine/foundation/NimbraExcept.h"

namespace nimbra {

TNimbraPageHolder TNimbraBTree::FetchRoot() const {
  TNimbraPageHolder root(FPageManager->GetPage(FRootPageNo, FKeyRef));
  if (!root->IsRoot() || root->PrevPageNo() != NimbraNoPage || root->NextPageNo() != NimbraNoPage)
    throw ENimbraException::CreateFmt(20026, SIndexIntegrityViolated, FRootPageNo, -1);
  return root;
}

int32_t TNimbraBTree::CreateRoot() {
  TNimbraPageHolder root(FPageManager->NewPage(FKeyRef));
  root->InitRootLeaf();
  root->SetModified(true);
  FRootPageNo = root->PageNo();
  return FRootPageNo;
}

void TNimbraBTree::Insert(const uint8_t* key, const uint8_t* recordID,
                          TNimbraLeafEntryObserver* observer) {
  if (FRootPageNo == NimbraNoPage) CreateRoot();
  TNimbraKeyPath path;
  path.SetObserver(observer);
  TNimbraPageHolder root = FetchRoot();
  root->Insert(key, recordID, path);
}

bool TNimbraBTree::Delete(const uint8_t* key, const uint8_t* recordID,
                          TNimbraLeafEntryObserver* observer) {
  if (FRootPageNo == NimbraNoPage) return false;
  TNimbraKeyPath path;
  path.SetObserver(observer);
  TNimbraPageHolder root = FetchRoot();
  return root->Delete(key, recordID, path);
}

bool TNimbraBTree::DeleteFromLeaf(int32_t leafPageNo, const uint8_t* key, const uint8_t* recordID) {
  if (FRootPageNo == NimbraNoPage || leafPageNo == NimbraNoPage) return false;
  TNimbraPageHolder leaf;
  try {
    leaf.Reset(FPageManager->GetPage(leafPageNo, FKeyRef));
  } catch (const ENimbraException&) {
    // A page number no longer allocated, or a page of another tree's key length: not the leaf.
    return false;
  }
  if (!leaf->IsLeaf() || leaf->Deleted()) return false;
  return leaf->LeafController().DeleteUnlessMerging(key, recordID);
}

void TNimbraBTree::Drop() {
  if (FRootPageNo == NimbraNoPage) return;
  {
    TNimbraPageHolder root(FPageManager->GetPage(FRootPageNo, FKeyRef));
    root->Drop();
  }
  FRootPageNo = NimbraNoPage;
}

bool TNimbraBTree::First(TNimbraKeyPath& path) {
  path.Clear();
  if (FRootPageNo == NimbraNoPage) return false;
  TNimbraPageHolder root = FetchRoot();
  return root->First(path);
}

bool TNimbraBTree::Last(TNimbraKeyPath& path) {
  path.Clear();
  if (FRootPageNo == NimbraNoPage) return false;
  TNimbraPageHolder root = FetchRoot();
  return root->Last(path);
}

bool TNimbraBTree::FindEntry(const uint8_t* key, const uint8_t* recordID, TNimbraKeyPath& path) {
  path.Clear();
  if (FRootPageNo == NimbraNoPage) return false;
  TNimbraPageHolder root = FetchRoot();
  return root->FindEntry(key, recordID, path);
}

bool TNimbraBTree::Search(bool forward, const uint8_t* key, TNimbraKeyPath& path,
                          TNimbraSearchMode mode) {
  path.Clear();
  if (FRootPageNo == NimbraNoPage) return false;
  TNimbraPageHolder root = FetchRoot();
  return root->Search(forward, key, path, mode);
}

TNimbraPageHolder TNimbraBTree::SearchNotBelow(const uint8_t* key, TNimbraKeyPath& path) {
  path.Clear();
  if (FRootPageNo == NimbraNoPage) return {};
  TNimbraPageHolder page = FetchRoot();
  while (!page->IsLeaf()) {
    int32_t first, last;
    if (!page->NodeController().GetChildRange(key, ssmAboveOrEqual, first, last)) return {};
    // A path holds a bounded number of levels, so a circle of damaged child links ends here.
    path.Push(page->PageNo(), first, page->EntryCount());
    page.Reset(FPageManager->GetPage(page->ChildPageNo(first), FKeyRef));
  }
  const int32_t n = page->EntryCount();
  // A leaf of a large index is seldom in the cache: its lines are asked for at once, as the
  // leaf's own search does, rather than one bisection step after another.
  page->LeafController().PrefetchEntries();
  TNimbraFindPositionStatus status;
  const int32_t entryNo = page->LeafController().FindPosition(key, 0, fpmLeftmost, status);
  if (entryNo < n) {
    path.Push(page->PageNo(), entryNo, n);
    return page;
  }
  // The entry, if any, lies in a later child: the general search walks on to it.
  page.Reset();
  if (!Search(true, key, path, ssmAboveOrEqual)) return {};
  return TNimbraPageHolder(FPageManager->GetPage(path.Deepest().PageNo, FKeyRef));
}

void TNimbraBTree::CheckIntegrity() {
  if (FRootPageNo == NimbraNoPage) return;
  TNimbraKeyPath path;
  TNimbraPageHolder root = FetchRoot();
  root->CheckIntegrity(path);
}

}  // namespace nimbra
