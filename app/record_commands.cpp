#include "app/record_commands.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

#include "app/address_folder.h"
#include "app/database_location.h"
#include "app/main_window.h"
#include "app/program_database.h"
#include "db/add_record.h"
#include "db/cursor.h"
#include "db/database.h"
#include "db/delete_purge.h"
#include "db/find.h"
#include "db/locks.h"
#include "db/raw_reads.h"
#include "db/record_listing.h"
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

// How long the window's commands wait for another process's locks: longer
// than another program's add or purge takes, shorter than a person notices.
constexpr int32_t LOCK_WAIT_MS = 2000;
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

// The run directory's sgb.edb, or the user's own (made on the first start).
Text databaseFileName() {
  if (!databaseFileOverride.empty()) return Text(databaseFileOverride);
  const DatabaseLocation location = databaseLocation();
  // A user's database that cannot be made fails to open below, with the
  // warning of any database that cannot be opened.
  if (location.perUser) provideUserDatabase(location.path);
  return Text(location.path);
}

// A command refused because another process holds a lock it needs.
bool lockedByAnotherProcess(int32_t status) {
  return status == Status::SharingViolation || status == Status::LockViolation ||
         status == Status::LockFailed;
}

// Said after the rows of a search that could not go through the whole
// database, instead of letting the rows pass for the whole answer.
constexpr const char* SEARCH_CUT_SHORT = "数据库正被其他程序使用，未能查找全部记录，请稍后再试。";
constexpr const char* SEARCH_FAILED = "读取数据库出错，未能查找全部记录。";
constexpr const char* ADD_REFUSED = "很遗憾，添加失败!\r\n数据库正被其他程序使用，请稍后再试。";

// A field's value as a text; any other type ends the program.
Text takeTextValue(Value& v) {
  if (v.type() != TypeCode::Text) raiseRuntimeError(TYPE_MISMATCH_ERROR);
  return v.takeText();
}

// Field f of the current record as a text.
Text readTextField(int32_t f) {
  Value v = readField(f);
  return takeTextValue(v);
}

// Marks and purges the record a row stands for, all under the exclusive
// section so that no other process moves records between the lookup and
// the purge.  Records only ever move towards the start (another process's
// purge), so the row's record is at its listed number or below: the
// lookup goes down from there to the record that carries the row's
// serial.  False when no record carries it (gone) or the database refuses;
// otherwise found is the record's number now and purged tells whether the
// records behind it moved down.
bool deleteListedRecord(const ListedRecord& listed, int32_t& found, bool& purged) {
  purged = false;
  DatabaseFile* db = currentDatabase();
  if (db == nullptr) return false;
  ExclusiveSection section(*db);
  if (section.status() != 0) return false;
  int32_t count = 0;
  if (readRecordCount(*db, count) != 0) return false;
  found = 0;
  for (int32_t n = std::min(listed.recordNumber, count); n >= 1 && found == 0; --n) {
    int32_t serial = 0;
    const int32_t status = readRecordSerial(*db, n - 1, serial);
    if (status != 0) return false;
    if (serial == listed.serial) found = n;
  }
  if (found == 0 || !goToRecord(found) || !deleteRecord()) return false;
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
  lockWaitTimeout = LOCK_WAIT_MS;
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
    showMessage(lockedByAnotherProcess(dbStatus()) ? ADD_REFUSED : "很遗憾，添加失败!", 0);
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
  // Each hit is listed, then the find goes on from the record after it.
  // The listing ends when a find reaches the end, or when a command fails
  // (another process held a lock longer than the wait, say): then it says
  // so after the rows, for they are not the whole answer.  A find that does
  // not move forward ends it too, so no record is listed twice.
  int32_t failure = 0;
  for (;;) {
    if (!findRecord(condition)) {
      failure = dbStatus();  // 0: no further record matches
      break;
    }
    DatabaseFile* db = currentDatabase();
    assert(db != nullptr);
    const int32_t cursor = db->cursor;
    int32_t serial = 0;
    Text texts[3];
    failure = listRecords(*db, cursor, cursor + 1, {1, 2, 3}, [&](RecordValues& record) {
      serial = record.serial;
      for (size_t f = 0; f < 3 && failure == 0; ++f) {
        texts[f] = takeTextValue(record.values[f]);
        failure = record.statuses[f];
      }
      return true;
    });
    if (failure != 0) break;
    const int32_t row = insertRow(list);
    for (int32_t c = 0; c < 3; ++c) setCellText(list, row, c, texts[c].c_str());
    listedRecords.push_back(ListedRecord{cursor + 1, serial});
    if (!skipRecords(1)) {
      // Past the last record: another process purged records meanwhile,
      // and the end is reached all the same.
      if (dbStatus() != Status::AfterLastRecord) failure = dbStatus();
      break;
    }
    if (currentDatabase()->cursor <= cursor) break;
  }
  if (failure != 0) {
    showMessage(lockedByAnotherProcess(failure) ? SEARCH_CUT_SHORT : SEARCH_FAILED, 0);
  } else if (listedRecords.empty()) {
    showMessage("很遗憾，没有相关的记录", 0);
  }
}

void onDeleteClicked() {
  Control* list = control(RESULT_LIST);
  const int32_t i = selectedRow(list);
  if (i == -1) return;
  assert(i >= 0 && static_cast<size_t>(i) < listedRecords.size());
  const ListedRecord listed = listedRecords[static_cast<size_t>(i)];
  int32_t found = 0;
  bool purged = false;
  if (!deleteListedRecord(listed, found, purged)) {
    // Nothing was deleted: the row and the edit boxes stay.
    showMessage("很遗憾，删除失败!", 0);
    return;
  }
  // The rows behind the deleted one stand for records that moved down at
  // least as far as it did, plus one place for its own purge.  A row's
  // number only has to be at or above its record's: the lookup goes down.
  const int32_t moved = listed.recordNumber - found + (purged ? 1 : 0);
  for (size_t r = static_cast<size_t>(i) + 1; r < listedRecords.size(); ++r) {
    listedRecords[r].recordNumber -= moved;
  }
  listedRecords.erase(listedRecords.begin() + i);
  deleteRow(list, selectedRow(list));
  clearEntryEdits();
}

void onCopyFileName(int32_t row) {
  Text t = cellText(control(RESULT_LIST), row, 0);
  setClipboardText(t.c_str());
}

void onCopyAddress(int32_t row) {
  Text t = cellText(control(RESULT_LIST), row, 2);
  setClipboardText(t.c_str());
}

void onOpenFolder(int32_t row) {
  const Text address = cellText(control(RESULT_LIST), row, 2);
  const std::string folder = folderOfAddress(std::string(address.view()));
  if (folder.empty()) {
    showMessage(concatTexts({"找不到该地址所在的文件夹：", address.c_str()}).c_str(), 0);
  } else if (!openFolder(folder.c_str())) {
    showMessage(concatTexts({"无法打开文件夹：", folder.c_str()}).c_str(), 0);
  }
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
