/*
 * Keeps the status of the last database command separately for each thread, and turns a status
 * code into its GBK message. dbStatus and setDbStatus read and write one thread_local value, so a
 * status set on one thread is never seen by another. statusMessage answers 0 with an empty string;
 * otherwise it walks STATUS_ROWS from the start until a row's code equals the argument. A code
 * with no row, such as -77 or any positive number, gets the same text as UnknownError.
 */
#include "db/status.h"

#include <algorithm>
#include <iterator>

namespace sgb {

namespace {

// Starts at 0 in every thread, so a thread that has run no command reads success; each thread
// touches only its own copy, so no locking is needed.
thread_local int32_t threadStatus = 0;

// Pairs one code with its message; the pointer refers to a string literal, which lives as long as
// the program.
struct StatusRow {
  Status code;
  const char* message;
};

// Ordered by code, descending (-1 first); -77 has no row.
constexpr StatusRow STATUS_ROWS[] = {
    {Status::UnknownError, "未知错误"},
    {Status::CreateFailed, "创建数据库失败"},
    {Status::FileNotFound, "指定文件未找到"},
    {Status::InvalidPath, "无效的路径"},
    {Status::TooManyOpenFiles, "打开文件过多"},
    {Status::AccessDenied, "指定文件不能被访问"},
    {Status::InvalidFileHandle, "无效的文件号"},
    {Status::RemoveCurrentDirectory, "不能删除现行工作目录"},
    {Status::TooManyDirectories, "创建目录过多"},
    {Status::SeekFailed, "文件指针定位失败"},
    {Status::HardwareFault, "访问文件时硬件产生故障"},
    {Status::SharingViolation, "访问文件时产生共享冲突"},
    {Status::LockViolation, "加锁文件失败"},
    {Status::DiskFull, "磁盘空间不够"},
    {Status::EndOfFile, "已经到达文件尾"},
    {Status::NoFields, "字段数目必须大于 0 "},
    {Status::InvalidFieldType, "无效的字段类型"},
    {Status::InvalidFieldName, "无效的字段名称。名称首字符必须为全半角字母或汉字，其他字符必须为全半角字母、全半角数字或汉字。名称长度必须小于 16 字符"},
    {Status::InvalidFieldSize, "无效的字段尺寸"},
    {Status::DuplicateFieldName, "存在重复的字段名称"},
    {Status::OpenFailed, "打开指定数据库失败"},
    {Status::NotADatabase, "指定文件不是数据库文件"},
    {Status::VersionTooHigh, "指定数据库文件版本太高，无法读入，请升级系统软件"},
    {Status::InvalidAlias, "无效的别名。别名首字符必须为全半角字母或汉字，其他字符必须为全半角字母、全半角数字或汉字"},
    {Status::BeforeFirstRecord, "已经越过数据库的首记录"},
    {Status::AfterLastRecord, "已经越过数据库的末记录"},
    {Status::NoOpenDatabase, "当前未打开数据库"},
    {Status::LockFailed, "加锁失败"},
    {Status::UnlockFailed, "解锁失败"},
    {Status::IndexOpenFailed, "打开指定索引文件失败"},
    {Status::NotAnIndexFile, "指定文件不是数据库索引文件或已被损坏"},
    {Status::IndexVersionMismatch, "索引文件的版本与数据库本身不一致"},
    {Status::IndexAlreadyOpen, "索引文件已经被打开"},
    {Status::TooManyIndexes, "为同一数据库打开索引文件过多"},
    {Status::AuxReadFailed, "读入数据库辅助文件失败"},
    {Status::AuxVersionMismatch, "数据库辅助文件的版本与数据库本身不一致"},
    {Status::NotAnAuxFile, "指定文件不是数据库辅助文件或已被损坏"},
    {Status::AlreadyOpen, "指定数据库已经被打开"},
    {Status::TooManyIndexFields, "索引所使用的字段太多"},
    {Status::FieldNotFound, "未找到指定字段"},
    {Status::IndexCreateFailed, "创建数据库索引文件失败"},
    {Status::IndexFieldIsChain, "索引所使用的字段不能为备注或者字节集类型"},
    {Status::IndexFieldMissing, "不能找到索引所使用的字段"},
    {Status::NoSuchRecord, "指定记录不存在"},
    {Status::AllocationFailed, "分配内存空间失败"},
    {Status::FieldReadFailed, "读指定字段失败"},
    {Status::FieldWriteFailed, "写指定字段失败"},
    {Status::BadFileSize, "数据库文件尺寸错误"},
    {Status::BadIndexFileSize, "数据库索引文件尺寸错误"},
    {Status::AuxCreateFailed, "创建数据库辅助文件失败"},
    {Status::IndexInsertFailed, "加入索引项目失败"},
    {Status::IndexAccessFailed, "访问索引项目失败"},
    {Status::IndexFieldSizeMismatch, "索引所使用字段的尺寸与数据库内的字段不一致"},
    {Status::IndexFieldTypeMismatch, "索引所使用字段的类型与数据库内的字段不一致"},
    {Status::OutOfMemory, "内存不足"},
    {Status::IndexFieldTooLarge, "索引字段的尺寸过大"},
    {Status::LastIndexEntry, "已到最后一个索引项"},
    {Status::IndexEntryNotFound, "找不到指定记录的索引项"},
    {Status::AuxAccessFailed, "访问数据库的辅助文件失败"},
    {Status::NoCurrentRecord, "现行记录不存在"},
    {Status::NoSuchField, "指定字段不存在"},
    {Status::ReadRecordFailed, "读记录失败"},
    {Status::WriteRecordFailed, "写记录失败"},
    {Status::IndexUpdateFailed, "更改索引失败"},
    {Status::RecordCountFailed, "取数据库记录数失败"},
    {Status::DatabaseNotOpen, "未打开指定数据库"},
    {Status::NoCurrentDatabase, "未设置当前数据库"},
    {Status::IndexNotFound, "找不到指定的索引"},
    {Status::NoCurrentIndex, "未设置当前索引"},
    {Status::FieldTypeError, "字段类型错误"},
    {Status::NoFieldOrWrongType, "未指定字段或者字段类型错误"},
    {Status::ValueTypeMismatch, "所提供数据的类型与字段类型不匹配"},
    {Status::KeyCountMismatch, "所提供欲查找数据的数目与当前索引的索引字段数不相等"},
    {Status::NotExclusive, "数据库的共享打开方式不是“#禁止读写”"},
    {Status::ExpressionFailed, "计算表达式出错"},
    {Status::ExpressionTypeError, "表达式类型错误"},
    {Status::BadPassword, "未提供数据库访问密码或提供了错误的密码"},
    {Status::PasswordChangeFailed, "修改访问密码时更新数据库数据失败"},
    {Status::InvalidPasswordText, "无效的密码文本"},
};

}  // namespace

int32_t dbStatus() { return threadStatus; }

// Stores any int32 as given, positive values included; nothing checks it against the table.
void setDbStatus(int32_t status) { threadStatus = status; }

const char* statusMessage(int32_t code) {
  // Status::Ok has no row, so it is answered before the search; without this check 0 would get
  // "未知错误".
  if (code == Status::Ok) return "";
  // The search does not rely on the table's descending order; if a code appeared twice, its first
  // row would win.
  auto row = std::find_if(std::begin(STATUS_ROWS), std::end(STATUS_ROWS),
                          [code](const StatusRow& r) { return r.code == code; });
  // For example, -77 matches no row and gets "未知错误", the same text as the -1 row.
  return row == std::end(STATUS_ROWS) ? "未知错误" : row->message;
}

}  // namespace sgb
