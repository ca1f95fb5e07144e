// A first program with Nimbra: a small price list kept in an in-memory table.
//
// It uses the components as any program would, through <nimbra/Nimbra.h> alone: a session and a
// database of its own, a table defined by fields and indexes, then inserting, moving through the
// records in physical and in index order, filtering, locating, editing, deleting, and saving the
// table to a file and loading it back. Every failure is an exception derived from
// `rtl::Exception`; the engine's own failures are `nimbra::ENimbraException` with a native code,
// the framework's usage errors `data::EDatabaseError`.
//
// Its output is fixed, so that the build can check it line by line.
#include <nimbra/Nimbra.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Prints every visible record of the table, in its current order, with its record number.
void PrintRecords(nimbra::TNimbraTable& table, const char* title) {
  std::printf("%s (%d records)\n", title, table.RecordCount());
  for (table.First(); !table.Eof(); table.Next()) {
    std::printf("  #%d  %-2d %-8s %5.2f\n", table.RecNo(), table.FieldByName("ID")->AsInteger(),
                table.FieldByName("Name")->AsString().c_str(),
                table.FieldByName("Price")->AsInteger() / 100.0);
  }
}

void AddProduct(nimbra::TNimbraTable& table, const char* name, int cents) {
  table.Append();
  table.FieldByName("Name")->SetAsString(name);
  table.FieldByName("Price")->SetAsInteger(cents);
  table.Post();  // "ID" is numbered by the table's sequence
}

}  // namespace

int main() {
  try {
    // A named session with an in-memory database ("MEMORY"). Without them, a table uses the
    // default session, which opens that database on the fly.
    nimbra::TNimbraSession session;
    session.SetSessionName("Shop");
    session.SetActive(true);
    nimbra::TNimbraDatabase database(&session);
    database.SetDatabaseName("MEMORY");
    database.Open();

    // The table's structure: fields, and an index on the product name.
    nimbra::TNimbraTable table;
    table.SetSessionName("Shop");
    table.SetTableName("products");
    table.FieldDefs().Add("ID", data::ftAutoInc);
    table.FieldDefs().Add("Name", data::ftString, 20, /*required=*/true);
    table.FieldDefs().Add("Price", data::ftInteger);  // in cents
    table.IndexDefs().Add("ByName", "Name");
    if (table.Exists()) table.DeleteTable();
    table.CreateTable();
    table.Open();

    AddProduct(table, "Pear", 95);
    AddProduct(table, "Apple", 120);
    AddProduct(table, "Orange", 210);
    AddProduct(table, "Banana", 75);
    PrintRecords(table, "Physical order");

    table.SetIndexName("ByName");
    PrintRecords(table, "By name");
    table.SetIndexName("");

    table.SetFilter("Price >= 100");
    table.SetFiltered(true);
    PrintRecords(table, "Filter \"Price >= 100\"");
    table.SetFiltered(false);

    // Locate moves to the first matching record; a miss leaves the dataset where it was.
    if (table.Locate("Name", data::Variant("orange"), {data::loCaseInsensitive})) {
      std::printf("Located orange at record #%d\n", table.RecNo());
      table.Edit();
      table.FieldByName("Price")->SetAsInteger(199);
      table.Post();
    }
    std::printf("Located kiwi: %s\n",
                table.Locate("Name", data::Variant("Kiwi"), {}) ? "yes" : "no");

    if (table.Locate("Name", data::Variant("Pear"), {})) table.Delete();

    // A required field left empty: the post is refused and the insert can be cancelled.
    try {
      table.Append();
      table.FieldByName("Price")->SetAsInteger(1);
      table.Post();
    } catch (const rtl::Exception& error) {
      std::printf("Refused: %s\n", error.what());
      table.Cancel();
    }
    PrintRecords(table, "After edit and delete");

    // A table saved to a file loads back into any table component, with its records, indexes
    // and auto-increment sequence; here into a second table, compressed with zlib.
    table.Close();
    const std::string fileName = (std::filesystem::temp_directory_path() /
                                  ("nimbra-example-" + std::to_string(::getpid()) + ".nmbr"))
                                     .string();
    table.SaveToFile(fileName, nimbra::caZlib);
    nimbra::TNimbraTable copy;
    copy.SetSessionName("Shop");
    copy.SetTableName("products_copy");
    copy.LoadFromFile(fileName);
    std::filesystem::remove(fileName);
    copy.Open();
    copy.SetIndexName("ByName");
    PrintRecords(copy, "Loaded from the file, by name");
    copy.Close();
    copy.DeleteTable();

    table.DeleteTable();
    std::printf("Table exists after DeleteTable: %s\n", table.Exists() ? "yes" : "no");
    return 0;
  } catch (const rtl::Exception& error) {
    std::fprintf(stderr, "nimbra_example: %s\n", error.what());
    return 1;
  }
}
