#include "app/record_commands.h"

#include <cassert>
#include <cstdint>
#include <vector>

#include "app/main_window.h"
#include "db/add_record.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/delete_purge.h"
#include "db/find.h"
#include "db/locks.h"
#include "db/raw_reads.h"
#include "db/status.h"
#include "ui/busy_cursor.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/window.h"
#include "value/runtime_error.h"
#include "value/text.h"
#include "value/value.h"

namespace sgb {

namespace {

constexpr const char* DATABASE_PASSWORD = "5846270";
constexpr const char* FAREWELL = "感谢你使用拾光簿记忆软件，个人小站" HOME_PAGE_ADDRESS "，欢迎你的光临！";
// The runtime error of a field that does not read as text.
constexpr int32_t TYPE_MISMATCH_ERROR = 5;

// The window the handlers act on, fixed when it is created.
Window* mainWindow = nullptr;
std::string databaseFileOverride;

// What a listed row stands for: its record's 1-based number and serial when
// it was listed.  One entry per row of resultList, in row order.  The
// serial tells whether the record at that number is still the one shown
// (another process may have purged or added meanwhile).
struct ListedRecord {
  int32_t recordNumber = 0;
  int32_t serial = 0;
};
std::vector<ListedRecord> listedRecords;

Control* control(const char* name) { return findControl(mainWindow, name); }

// The entry boxes, in field order: file name, remark, address.
constexpr const char* ENTRY_EDITS[3] = {FILE_NAME_EDIT, REMARK_EDIT, ADDRESS_EDIT};

void clearEntryEdits() {
  for (const char* name : ENTRY_EDITS) setEditText(control(name), EMPTY_TEXT);
}

Text databaseFileName() {
  if (!databaseFileOverride.empty()) return Text(databaseFileOverride);
  Text dir = runDirectory();
  return concatTexts({dir.c_str(), "/sgb.edb"});
}

// Field f of the current record as a text; any other type ends the program.
Text readTextField(int32_t f) {
  Value v = readField(f);
  if (v.type() != TypeCode::Text) raiseRuntimeError(TYPE_MISMATCH_ERROR);
  return v.takeText();
}

// Marks and purges the record a row stands for, all under the exclusive
// section so that no other process moves records between the check of the
// serial and the purge.  False when the record is no longer there (gone,
// or another at its place) or the database refuses.  purged tells whether
// the records behind moved down.
bool deleteListedRecord(const ListedRecord& listed, bool& purged) {
  purged = false;
  DatabaseFile* db = currentDatabase();
  if (db == nullptr) return false;
  ExclusiveSection section(*db);
  if (section.status() != 0) return false;
  if (!goToRecord(listed.recordNumber)) return false;
  int32_t serial = 0;
  if (readRecordSerial(*db, listed.recordNumber - 1, serial) != 0 || serial != listed.serial) {
    return false;
  }
  if (!deleteRecord()) return false;
  // A failed purge leaves the record marked: it is deleted, and the next
  // purge removes it.
  purged = purgeDeletedRecords();
  return true;
}

// What the search's condition needs: the keyword as typed, read from its
// edit box once per search rather than once per record, and the busy
// cursor, told at every record that the search goes on.
struct SearchContext {
  const Text* keyword;
  BusyCursor* busy;
};

// The condition of the search: field 1 of the record under test begins
// with the keyword.  context: a SearchContext.
Value keywordPrefixCondition(void* context) {
  const auto& search = *static_cast<const SearchContext*>(context);
  search.busy->stillBusy();
  const Text name = readTextField(1);  // the record under test
  return Value::logical(beginsWith(name.c_str(), search.keyword->c_str()));
}

}  // namespace

void setDatabaseFileNameForTests(std::string gbkPath) { databaseFileOverride = std::move(gbkPath); }

void onWindowCreated() {
  mainWindow = windowBeingCreated();
  Text name = databaseFileName();
  const bool opened = openDatabase(name.c_str(), nullptr, false, 1, DATABASE_PASSWORD) == 0;
  if (!opened) {
    showMessage("数据库打开失败，请检查文件的完整性！", 0, "警告");
    endProgram(0);
  }
  // The compact view; the top-left corner stays where centring put it.
  setOuterWidth(mainWindow, MAIN_WINDOW_WIDTH);
  setOuterHeight(mainWindow, COMPACT_HEIGHT);
}

std::optional<bool> onCloseRequested() {
  showMessage(FAREWELL, 0);
  // No result: the window closes; the database is left open to the end.
  return std::nullopt;
}

void onAddClicked() {
  (void)goToLastRecord();  // the add appends wherever the cursor stands
  Text t1 = editText(control(FILE_NAME_EDIT));
  Text t2 = editText(control(REMARK_EDIT));
  Text t3 = editText(control(ADDRESS_EDIT));
  // A null text and the empty text are stored alike.
  const Value fields[3] = {Value::text(std::move(t1)), Value::text(std::move(t2)),
                           Value::text(std::move(t3))};
  if (addRecord(fields)) {
    showMessage("恭喜你，添加成功！", 0);
    clearEntryEdits();
  } else {
    showMessage("很遗憾，添加失败!", 0);
  }
}

void onMoreClicked() {
  setOuterWidth(mainWindow, MAIN_WINDOW_WIDTH);
  setOuterHeight(mainWindow, EXPANDED_HEIGHT);
}

void onCloseClicked() {
  closeDatabase();
  showMessage(FAREWELL, 0);
  endProgram(0);
}

void onSearchClicked() {
  Control* keywordEdit = control(KEYWORD_EDIT);
  Text keyword = editText(keywordEdit);
  if (trimSpaces(keyword.c_str()).empty()) {
    showMessage("请输入欲查找的关键字", 0);
    setFocus(keywordEdit);
    return;  // the rows of the last search stay
  }

  Control* list = control(RESULT_LIST);
  deleteAllRows(list);
  listedRecords.clear();
  BusyCursor busy;  // until the search and its listing are done
  SearchContext search{&keyword, &busy};
  goToFirstRecord();
  const Value condition = Value::condition(keywordPrefixCondition, &search);
  if (!findRecord(condition)) {
    showMessage("很遗憾，没有相关的记录", 0);
    return;
  }
  // Each hit is listed, then the find goes on from the record after it.
  // A read or skip that fails ends the listing with the rows it has, and
  // so does a find that does not move forward: no record is listed twice.
  do {
    DatabaseFile* db = currentDatabase();
    assert(db != nullptr);
    const int32_t cursor = db->cursor;
    int32_t serial = 0;
    if (readRecordSerial(*db, cursor, serial) != 0) break;
    Text texts[3];
    bool readFailed = false;
    for (int32_t f = 1; f <= 3 && !readFailed; ++f) {
      texts[f - 1] = readTextField(f);
      readFailed = dbStatus() != 0;
    }
    if (readFailed) break;
    const int32_t row = insertRow(list);
    for (int32_t c = 0; c < 3; ++c) setCellText(list, row, c, texts[c].c_str());
    listedRecords.push_back(ListedRecord{cursor + 1, serial});
    if (!skipRecords(1) || currentDatabase()->cursor <= cursor) break;
  } while (findRecord(condition));
}

void onDeleteClicked() {
  Control* list = control(RESULT_LIST);
  const int32_t i = selectedRow(list);
  if (i == -1) return;
  assert(i >= 0 && static_cast<size_t>(i) < listedRecords.size());
  const ListedRecord listed = listedRecords[static_cast<size_t>(i)];
  bool purged = false;
  if (!deleteListedRecord(listed, purged)) {
    // Nothing was deleted: the row and the edit boxes stay.
    showMessage("很遗憾，删除失败!", 0);
    return;
  }
  if (purged) {
    // The records behind the deleted one moved down one place.
    for (ListedRecord& r : listedRecords) {
      if (r.recordNumber > listed.recordNumber) --r.recordNumber;
    }
  }
  listedRecords.erase(listedRecords.begin() + i);
  deleteRow(list, selectedRow(list));
  clearEntryEdits();
}

void onResultRowFocused() {
  Control* list = control(RESULT_LIST);
  const int32_t i = selectedRow(list);
  if (i == -1) return;
  for (int32_t c = 0; c < 3; ++c) {
    Text t = cellText(list, i, c);
    setEditText(control(ENTRY_EDITS[c]), t.c_str());
  }
}

}  // namespace sgb
