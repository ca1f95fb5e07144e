// The node controller: the tree operations of a node, which choose the children that can hold
// what they look for and forward to them, and the separator updates of split and merge.
#include <cstring>

#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/storage/NimbraBTreeControllers.h"
#include "engine/storage/NimbraBTreePage.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

bool TNimbraBTreeNodeController::GetChildRange(const uint8_t* key, TNimbraSearchMode mode,
                                               int32_t& first, int32_t& last) const {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  if (key == nullptr || mode == ssmNone) {
    first = 0;
    last = n - 1;
    return true;
  }
  // Separators start at entry 1. Keys equal to a separator may also end the previous child's
  // range (equal keys spread over several leaves), so the child before the leftmost equal
  // separator is included wherever equal entries qualify.
  TNimbraFindPositionStatus status;
  const int32_t leftmost = FindPosition(key, 1, fpmLeftmost, status);
  const bool found = status == fpsFound;
  auto rightmost = [&] {
    int32_t i = leftmost;
    while (i + 1 < n && KeyEqualsEntry(key, i + 1)) ++i;
    return i;
  };
  const int32_t before = leftmost - 1;  // leftmost equal - 1, or insertion point - 1
  CheckSearchMode(mode);
  switch (mode) {
    case ssmNone:  // answered above
      break;
    case ssmEqual:
      first = before;
      last = found ? rightmost() : before;
      break;
    case ssmBelow:
      first = 0;
      last = before;
      break;
    case ssmAbove:
      first = found ? rightmost() : before;
      last = n - 1;
      break;
    case ssmBelowOrEqual:
      first = 0;
      last = found ? rightmost() : before;
      break;
    case ssmAboveOrEqual:
      first = before;
      last = n - 1;
      break;
  }
  return true;
}

void TNimbraBTreeNodeController::Insert(const uint8_t* key, const uint8_t* payload,
                                        TNimbraKeyPath& path) {
  const int32_t n = FPage->EntryCount();
  TNimbraFindPositionStatus status;
  int32_t i = FindPosition(key, 1, fpmAny, status);
  if (status != fpsFound) --i;
  rtl::CheckIndex(i, n);
  path.Push(FPage->PageNo(), i, n);
  FetchChild(i)->Insert(key, payload, path);
}

template <typename TStep>
bool TNimbraBTreeNodeController::DescendChildren(bool forward, const uint8_t* key,
                                                 TNimbraSearchMode mode, TNimbraKeyPath& path,
                                                 TStep step) {
  int32_t first, last;
  if (!GetChildRange(key, mode, first, last)) return false;
  const int32_t n = FPage->EntryCount();
  const int32_t increment = forward ? 1 : -1;
  for (int32_t i = forward ? first : last; forward ? i <= last : i >= first; i += increment) {
    path.Push(FPage->PageNo(), i, n);
    {
      // A successful delete may merge pages up to this one; nothing here is read afterwards.
      TNimbraPageHolder child = FetchChild(i);
      if (step(*child.Get())) return true;
    }
    path.Pop();
  }
  return false;
}

bool TNimbraBTreeNodeController::Delete(const uint8_t* key, const uint8_t* payload,
                                        TNimbraKeyPath& path) {
  return DescendChildren(true, key, ssmEqual, path,
                         [&](TNimbraBTreePage& child) { return child.Delete(key, payload, path); });
}

void TNimbraBTreeNodeController::Drop() {
  // Marked first, so that a damaged tree that reaches a page twice (a circle, a shared child)
  // drops it once instead of recursing without end.
  if (FPage->PageNo() == NimbraNoPage || FPage->Deleted()) return;
  FPage->SetDeleted(true);
  const int32_t n = FPage->EntryCount();
  for (int32_t i = 0; i < n; ++i) FetchChild(i)->Drop();
}

void TNimbraBTreeNodeController::CheckIntegrity(TNimbraKeyPath& path) {
  const int32_t n = FPage->EntryCount();
  const int32_t pageNo = FPage->PageNo();
  for (int32_t i = 0; i < n; ++i) {
    if (path.ContainsPage(pageNo)) RaiseIntegrity(20032, pageNo, i, SIndexCircularLinks);
    path.Push(pageNo, i, n);
    {
      TNimbraPageHolder child = FetchChild(i);
      if (i > 0 && child->PrevPageNo() != FPage->ChildPageNo(i - 1)) {
        RaiseIntegrity(20033, pageNo, i, SIndexInvalidLeafLink);
      }
      if (i < n - 1 && child->NextPageNo() != FPage->ChildPageNo(i + 1)) {
        RaiseIntegrity(20034, pageNo, i, SIndexInvalidLeafLink);
      }
      child->Controller().CheckEmptyPageAlone();
      child->CheckIntegrity(path);
      // Checked after the subtree, so that a child that is the root itself is reported as the
      // circle it closes. A page marked as root below the root would be split as a root.
      if (child->IsRoot()) RaiseIntegrity(20042, pageNo, i);
    }
    path.Pop();
  }

  // Every separator must lie between the last key of the child before it and the first key of
  // its own child, and separators must not descend.
  TNimbraKeyBuffer key(*FPage->KeyRef());
  for (int32_t i = 1; i < n; ++i) {
    const uint8_t* separator = FPage->GetEntry(i);
    if (i + 1 < n && CompareWithEntry(separator, i + 1) > 0) RaiseIntegrity(20029, pageNo, i);
    if (FetchChild(i - 1)->GetLastKey(key.Get()) && CompareWithEntry(key.Get(), i) > 0) {
      RaiseIntegrity(20030, pageNo, i);
    }
    if (FetchChild(i)->GetFirstKey(key.Get()) && CompareWithEntry(key.Get(), i) < 0) {
      RaiseIntegrity(20031, pageNo, i);
    }
  }
}

bool TNimbraBTreeNodeController::FindEntry(const uint8_t* key, const uint8_t* payload,
                                           TNimbraKeyPath& path) {
  return DescendChildren(true, key, ssmEqual, path, [&](TNimbraBTreePage& child) {
    return child.FindEntry(key, payload, path);
  });
}

bool TNimbraBTreeNodeController::First(TNimbraKeyPath& path) {
  const int32_t i = EndEntryNo(false);
  return PushEntry(i, path) && FetchChild(i)->First(path);
}

bool TNimbraBTreeNodeController::Last(TNimbraKeyPath& path) {
  const int32_t i = EndEntryNo(true);
  return PushEntry(i, path) && FetchChild(i)->Last(path);
}

bool TNimbraBTreeNodeController::Search(bool forward, const uint8_t* key, TNimbraKeyPath& path,
                                        TNimbraSearchMode mode) {
  return DescendChildren(forward, key, mode, path, [&](TNimbraBTreePage& child) {
    return child.Search(forward, key, path, mode);
  });
}

bool TNimbraBTreeNodeController::GetFirstKey(uint8_t* buffer) {
  return GetEndKey(false, buffer, 0);
}

bool TNimbraBTreeNodeController::GetLastKey(uint8_t* buffer) {
  return GetEndKey(true, buffer, 0);
}

bool TNimbraBTreeNodeController::GetEndKey(bool last, uint8_t* buffer, int32_t depth) {
  // No sound tree is deeper than a key path holds; a damaged one whose end children lead back to
  // a page above would otherwise be descended without end.
  if (depth >= TNimbraKeyPath::MaxLevels)
    RaiseIntegrity(20032, FPage->PageNo(), -1, SIndexCircularLinks);
  const int32_t i = EndEntryNo(last);
  if (i < 0) return false;
  TNimbraPageHolder child = FetchChild(i);
  if (child->IsLeaf()) return last ? child->GetLastKey(buffer) : child->GetFirstKey(buffer);
  return child->NodeController().GetEndKey(last, buffer, depth + 1);
}

void TNimbraBTreeNodeController::NodeInsertAfterPath(const uint8_t* key, int32_t childPageNo,
                                                     TNimbraKeyPath& path) {
  if (FPage->IsLeaf()) throw ENimbraException::Create(20020, SInternalIndexError);
  const int32_t n = FPage->EntryCount();
  const int32_t position = n < 2 ? n : path.CurrentLevel().EntryNo + 1;
  uint8_t payload[NimbraBTreeNodePayloadSize];
  EncodeFixed<int32_t>(payload, childPageNo);
  InsertEntryAndSplit(key, payload, position, path);
}

void TNimbraBTreeNodeController::DeleteAfterMerge(TNimbraKeyPath& path, bool removedToLeft,
                                                  const uint8_t* separator) {
  if (FPage->IsLeaf()) throw ENimbraException::Create(20024, SInternalIndexError);
  const int32_t level = path.Current();
  const int32_t e = path.Level(level).EntryNo;
  const int32_t n = FPage->EntryCount();
  rtl::CheckIndex(e, n);

  if (removedToLeft) {
    // The child's entries went to the left neighbour's subtree. When the child was this node's
    // first, this node now starts at entry 1's separator, which becomes the bound held by the
    // nearest ancestor entry that separates this subtree from its left. A node losing its only
    // entry has no such key; it empties and merges away, and that merge repairs the bound.
    if (e == 0 && n >= 2) {
      for (int32_t j = level - 1; j >= 0; --j) {
        const TNimbraKeyPathLevel& above = path.Level(j);
        if (above.EntryNo > 0) {
          TNimbraPageHolder page(FetchPage(above.PageNo));
          page->SetKey(above.EntryNo, FPage->GetEntry(1));
          page->SetModified(true);
          break;
        }
      }
    }
  } else if (separator != nullptr) {
    // The child's entries went to the right neighbour, whose separator must come down to their
    // lower bound: in this node when the child was not the last, else in the nearest ancestor
    // where the path does not take the last entry.
    for (int32_t j = level; j >= 0; --j) {
      const TNimbraKeyPathLevel& above = path.Level(j);
      TNimbraPageHolder page(j == level ? nullptr : FetchPage(above.PageNo));
      TNimbraBTreePage* target = j == level ? FPage : page.Get();
      if (above.EntryNo < target->EntryCount() - 1) {
        target->SetKey(above.EntryNo + 1, separator);
        target->SetModified(true);
        break;
      }
    }
  }

  DeleteEntryAndMerge(e, path);
}

}  // namespace nimbra
