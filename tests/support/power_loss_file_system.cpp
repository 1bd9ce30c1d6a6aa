// The disk is modelled per file (a node): the bytes its last sync made
// durable, and the writes and length changes made since, in order.  Names
// are two maps from absolute path to node: the live ones the process sees
// and the durable ones a synced directory holds.  The real files always hold
// the live state; only reboot() writes the durable state over them.
#include "tests/support/power_loss_file_system.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/platform_file.h"

namespace sgb::test {

namespace {

// One unsynced change, kept in the order made: a write keeps its own copy of the bytes so it can
// be replayed into durable content at a sync, or in part at a torn crash.
struct Change {
  bool isLength = false;
  int64_t pos = 0;     // a write's position, or the new length
  std::string bytes;   // a write's bytes
};

// durable is what survives a crash; replaying pending over it in order gives the live content.
// After a rename, one node can be reached under a new name.
struct Node {
  std::string durable;
  std::vector<Change> pending;  // since the last sync
  uint32_t permissions = 0644;
};
using NodePtr = std::shared_ptr<Node>;

// Applies a change to content; of a write only the first limit bytes.
void apply(std::string& content, const Change& c, int64_t limit) {
  // A length change truncates or zero-extends the content.
  if (c.isLength) {
    content.resize(static_cast<size_t>(c.pos), '\0');
    return;
  }
  // limit cuts a write short for a torn crash; e.g. a 10-byte write at position 4 with limit 5
  // puts its first 5 bytes at 4 through 8. A write past the end zero-fills the gap first.
  const auto n = static_cast<size_t>(std::min<int64_t>(limit, static_cast<int64_t>(c.bytes.size())));
  if (n == 0) return;
  const auto pos = static_cast<size_t>(c.pos);
  if (content.size() < pos + n) content.resize(pos + n, '\0');
  content.replace(pos, n, c.bytes, 0, n);
}

// Both maps are keyed by absolute path, so different spellings of one file reach one node; a null
// path becomes an empty one.
std::string keyOf(const char* gbkPath) {
  return std::string(absolutePath(gbkPath == nullptr ? "" : gbkPath).view());
}

std::string parentOf(const std::string& key) {
  return std::string(parentDirectory(key.c_str()).view());
}

}  // namespace

class PowerLossFile;

// Shared by the file system and every file it opened, which is why files can outlive it; every
// field is read and changed only under mutex.
struct PowerLossFileSystem::Disk {
  explicit Disk(FileSystem& b) : base(b) {}

  FileSystem& base;
  // Recursive: a file released while the mutex is held locks it again.
  std::recursive_mutex mutex;
  int64_t life = 0;  // bumped by reboot: files of an earlier life are dead
  std::map<std::string, NodePtr> live, durable;
  // steps counts the calls that change the disk (write, setLength, sync, create, remove, rename,
  // syncDirectory) since the last reboot; target is set relative to it.
  int64_t steps = 0;
  int64_t target = 0;  // the step that fails; 0: none
  // armedMode is the mode of a pending crashAt; crashMode below is the mode of the crash that
  // happened, which reboot reads.
  CrashMode armedMode = CrashMode::DropUnsynced;
  // A negative value tears a write at half its size.
  int64_t tornBytes = -1;
  bool crashed = false;
  CrashMode crashMode = CrashMode::DropUnsynced;
  NodePtr lastWriteNode;  // the last write not yet synced: its node and
  size_t lastWriteIndex = 0;  // index in pending
  // Files to kill at a crash; each file's destructor removes its own pointer.
  std::set<PowerLossFile*> open;

  // Counts one step; HardwareIo when the power fails here (or failed before).
  // write is the step's own write, if it is one.
  FileError step(const NodePtr& node = nullptr, const Change* write = nullptr);
  void crash(CrashMode mode, const NodePtr& node, const Change* write);
  void syncNode(const NodePtr& node);
  // The node of a name, first seen now when need be (its content read
  // through file, or through a fresh handle when file is null).  Null when
  // it cannot be read.
  NodePtr see(const std::string& key, File* file);
  FileError materialise();
};

// A handle onto a real file that also queues each successful write and length change in its node;
// every call but close and access fails with HardwareIo once the disk has crashed or rebooted
// since it opened.
class PowerLossFile final : public File {
 public:
  PowerLossFile(std::shared_ptr<PowerLossFileSystem::Disk> disk, NodePtr node,
                std::unique_ptr<File> real)
      : disk_(std::move(disk)), node_(std::move(node)), real_(std::move(real)), life_(disk_->life) {
    disk_->open.insert(this);  // the caller holds the mutex
  }
  ~PowerLossFile() override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
    disk_->open.erase(this);
  }

  // The real file always holds the live state, so reads need no replay.
  FileError readAt(int64_t pos, void* buffer, int64_t n, int64_t& got) override {
    got = 0;
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
    if (dead()) return FileError::HardwareIo;
    return real_->readAt(pos, buffer, n, got);
  }

  FileError writeAt(int64_t pos, const void* buffer, int64_t n) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
    if (dead()) return FileError::HardwareIo;
    if (!real_->isOpen()) return FileError::InvalidHandle;
    if (pos < 0) return FileError::Seek;
    if (n < 0) return FileError::Generic;
    Change c{false, pos, std::string(static_cast<const char*>(buffer), static_cast<size_t>(n))};
    // The step comes before the real write, so a crash on this step leaves the real file
    // unchanged, and the write reaches durable content only when the mode tears it.
    if (FileError e = disk_->step(node_, &c); e != FileError::None) return e;
    FileError e = real_->writeAt(pos, buffer, n);
    if (e == FileError::None) {
      node_->pending.push_back(std::move(c));
      // Remembered so that a crash on a later step that is not a write can still tear the most
      // recent unsynced write.
      disk_->lastWriteNode = node_;
      disk_->lastWriteIndex = node_->pending.size() - 1;
    }
    return e;
  }

  FileError length(int64_t& out) override {
    out = 0;
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
    if (dead()) return FileError::HardwareIo;
    return real_->length(out);
  }

  FileError setLength(int64_t n) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
    if (dead()) return FileError::HardwareIo;
    if (!real_->isOpen()) return FileError::InvalidHandle;
    if (n < 0) return FileError::Seek;
    if (FileError e = disk_->step(); e != FileError::None) return e;
    FileError e = real_->setLength(n);
    // Only a length change that succeeded is queued for replay.
    if (e == FileError::None) node_->pending.push_back(Change{true, n, {}});
    return e;
  }

  // Locks are not steps: they pass through unless the handle is dead.
  FileError lockRange(int64_t start, int64_t length, bool take) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
    if (dead()) return FileError::HardwareIo;
    return real_->lockRange(start, length, take);
  }

  FileError lockRangeShared(int64_t start, int64_t length, bool take) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
    if (dead()) return FileError::HardwareIo;
    return real_->lockRangeShared(start, length, take);
  }

  FileError describe(FileInfo& out) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
    if (dead()) return FileError::HardwareIo;
    return real_->describe(out);
  }

  FileError sync() override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
    if (dead()) return FileError::HardwareIo;
    if (!real_->isOpen()) return FileError::InvalidHandle;
    if (FileError e = disk_->step(); e != FileError::None) return e;
    // Folds every pending change of the node into durable, including those made through other
    // handles on the same node.
    disk_->syncNode(node_);
    return FileError::None;
  }

  // Closing is not a step and also works on a dead handle.
  void close() override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
    real_->close();
  }
  bool isOpen() const override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
    return real_->isOpen();
  }
  Access access() const override { return real_->access(); }

  // Called at the crash, under the mutex: the process is gone.
  void die() { real_->close(); }

 private:
  // A handle from before a reboot stays dead after crashed is cleared, because its life no longer
  // matches.
  bool dead() const { return disk_->crashed || life_ != disk_->life; }

  std::shared_ptr<PowerLossFileSystem::Disk> disk_;
  NodePtr node_;
  std::unique_ptr<File> real_;
  int64_t life_;
};

// Once crashed, every step fails without being counted. E.g. crashAt(3) at steps 10 sets target
// 13: steps 11 and 12 pass, and 13 crashes and fails.
FileError PowerLossFileSystem::Disk::step(const NodePtr& node, const Change* write) {
  if (crashed) return FileError::HardwareIo;
  ++steps;
  if (target != 0 && steps == target) {
    crash(armedMode, node, write);
    return FileError::HardwareIo;
  }
  return FileError::None;
}

// Clearing target keeps the armed crash from firing again after a reboot; every open file's real
// handle is closed here, under the caller's lock.
void PowerLossFileSystem::Disk::crash(CrashMode mode, const NodePtr& node, const Change* write) {
  crashed = true;
  crashMode = mode;
  target = 0;
  if (mode == CrashMode::TearLastWrite) {
    // The failing write itself, else the last one written since its file's
    // last sync, reached the disk in part.
    const Change* torn = write;
    NodePtr tornNode = node;
    if (torn == nullptr && lastWriteNode) {
      tornNode = lastWriteNode;
      torn = &lastWriteNode->pending[lastWriteIndex];
    }
    if (torn != nullptr) {
      const auto size = static_cast<int64_t>(torn->bytes.size());
      // E.g. a 10-byte write with tornBytes -1 leaves its first 5 bytes in durable, and with
      // tornBytes 20 all 10; the rest of pending is lost.
      apply(tornNode->durable, *torn, tornBytes < 0 ? size / 2 : std::min(tornBytes, size));
    }
  }
  for (PowerLossFile* f : open) f->die();
}

// Replays with no limit, then empties pending; forgetting lastWriteNode keeps a later crash from
// tearing a write that is already durable.
void PowerLossFileSystem::Disk::syncNode(const NodePtr& node) {
  for (const Change& c : node->pending) apply(node->durable, c, INT64_MAX);
  node->pending.clear();
  if (lastWriteNode == node) lastWriteNode.reset();
}

// A name seen for the first time is taken as already on the disk: its current real bytes become
// durable content and it enters both maps, so a file that existed before survives a crash as it
// was.
NodePtr PowerLossFileSystem::Disk::see(const std::string& key, File* file) {
  if (auto found = live.find(key); found != live.end()) return found->second;
  std::unique_ptr<File> own;
  if (file == nullptr) {
    if (base.open(key.c_str(), Access::ReadOnly, SharingMode::Shared, own) != FileError::None) {
      return nullptr;
    }
    file = own.get();
  }
  auto node = std::make_shared<Node>();
  int64_t n = 0, got = 0;
  if (file->length(n) != FileError::None) return nullptr;
  node->durable.resize(static_cast<size_t>(n));
  // A short read fails the lookup rather than leaving a zero-filled tail as durable content.
  if (n > 0 && (file->readAt(0, node->durable.data(), n, got) != FileError::None || got != n)) {
    return nullptr;
  }
  FileInfo info;
  if (base.stat(key.c_str(), info) == FileError::None) node->permissions = info.permissions;
  live[key] = node;
  durable[key] = node;
  return node;
}

// Writes the durable state over the real files. Names that are only live are removed first, with
// NotFound ignored; then each durable name is created when missing or rewritten when its bytes
// differ. It keeps going after errors and returns the first one.
FileError PowerLossFileSystem::Disk::materialise() {
  FileError first = FileError::None;
  auto note = [&](FileError e) {
    if (first == FileError::None && e != FileError::None) first = e;
  };
  for (const auto& [key, node] : live) {
    if (durable.count(key) == 0) {
      FileError e = base.remove(key.c_str());
      if (e != FileError::NotFound) note(e);
    }
  }
  // A file that kept its bytes is left alone, and one that changed is
  // rewritten in place, so that handles and locks held by others (another
  // process, a test's own handle) still see the same file.
  for (const auto& [key, node] : durable) {
    const std::string& bytes = node->durable;
    const auto size = static_cast<int64_t>(bytes.size());
    std::unique_ptr<File> f;
    FileError e = base.open(key.c_str(), Access::ReadWrite, SharingMode::Shared, f);
    if (e == FileError::NotFound) {
      e = base.create(key.c_str(), node->permissions, f);
      if (e == FileError::None && size > 0) e = f->writeAt(0, bytes.data(), size);
      note(e);
      continue;
    }
    note(e);
    if (e != FileError::None) continue;
    int64_t length = 0, got = 0;
    std::string now;
    if (f->length(length) == FileError::None) {
      now.resize(static_cast<size_t>(length));
      if (length > 0) note(f->readAt(0, now.data(), length, got));
    }
    if (now == bytes) continue;
    if (size > 0) note(f->writeAt(0, bytes.data(), size));
    // The length is set after the write to cut off any tail the live file had beyond the durable
    // size.
    note(f->setLength(size));
  }
  return first;
}

PowerLossFileSystem::PowerLossFileSystem(FileSystem* base)
    : disk_(std::make_shared<Disk>(base != nullptr ? *base : linuxFileSystem())) {}

PowerLossFileSystem::~PowerLossFileSystem() = default;

// Ignored after a crash or for k below 1; arming again replaces the target, counted from the
// current step.
void PowerLossFileSystem::crashAt(int64_t k, CrashMode mode, int64_t tornBytes) {
  std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
  if (k < 1 || disk_->crashed) return;
  disk_->target = disk_->steps + k;
  disk_->armedMode = mode;
  disk_->tornBytes = tornBytes;
}

// Crashes with no failing write, so TearLastWrite tears the last unsynced write, if there is one.
void PowerLossFileSystem::crashNow(CrashMode mode) {
  std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
  if (!disk_->crashed) disk_->crash(mode, nullptr, nullptr);
}

bool PowerLossFileSystem::crashed() const {
  std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
  return disk_->crashed;
}

int64_t PowerLossFileSystem::steps() const {
  std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
  return disk_->steps;
}

// Without a crash, first crashes with DropUnsynced. KeepWrites leaves the real files as the
// process left them; the other modes write the durable state over them. Then every name is
// forgotten, to be seen afresh from the real files, and life moves on so that old handles stay
// dead.
FileError PowerLossFileSystem::reboot() {
  std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
  Disk& d = *disk_;
  if (!d.crashed) d.crash(CrashMode::DropUnsynced, nullptr, nullptr);
  FileError e = d.crashMode == CrashMode::KeepWrites ? FileError::None : d.materialise();
  ++d.life;
  d.live.clear();
  d.durable.clear();
  // Old handles still exist and erase themselves from the emptied set when destroyed, which
  // changes nothing.
  d.open.clear();
  d.lastWriteNode.reset();
  d.steps = 0;
  d.target = 0;
  d.crashed = false;
  return e;
}

// Opening is not a step but fails after a crash. The real handle opens first so that see() can
// read a new name's content through it.
FileError PowerLossFileSystem::open(const char* gbkPath, Access access, SharingMode mode,
                                    std::unique_ptr<File>& out) {
  std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
  if (disk_->crashed) return FileError::HardwareIo;
  std::unique_ptr<File> real;
  FileError e = disk_->base.open(gbkPath, access, mode, real);
  if (e != FileError::None) return e;
  NodePtr node = disk_->see(keyOf(gbkPath), real.get());
  // A file that opened but could not be read whole gives HardwareIo, and the real handle is
  // dropped.
  if (!node) return FileError::HardwareIo;
  out = std::make_unique<PowerLossFile>(disk_, std::move(node), std::move(real));
  return FileError::None;
}

FileError PowerLossFileSystem::create(const char* gbkPath, uint32_t permissions,
                                      std::unique_ptr<File>& out) {
  std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
  // Counted before the real create, so a crash on this step creates nothing. The new node replaces
  // any live node the name had, while the durable map keeps the old one until the directory is
  // synced.
  if (FileError e = disk_->step(); e != FileError::None) return e;
  std::unique_ptr<File> real;
  FileError e = disk_->base.create(gbkPath, permissions, real);
  if (e != FileError::None) return e;
  auto node = std::make_shared<Node>();
  FileInfo info;
  // Permissions as the real file reports them, else those asked for.
  node->permissions = disk_->base.stat(gbkPath, info) == FileError::None ? info.permissions
                                                                        : permissions;
  disk_->live[keyOf(gbkPath)] = node;  // on the disk once the directory is synced
  out = std::make_unique<PowerLossFile>(disk_, std::move(node), std::move(real));
  return FileError::None;
}

FileError PowerLossFileSystem::remove(const char* gbkPath) {
  std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
  if (disk_->crashed) return FileError::HardwareIo;
  const std::string key = keyOf(gbkPath);
  // Seeing the name first puts its existing content into the durable map, so a crash before the
  // directory sync brings the file back at reboot.
  disk_->see(key, nullptr);
  if (FileError e = disk_->step(); e != FileError::None) return e;
  FileError e = disk_->base.remove(gbkPath);
  if (e == FileError::None) disk_->live.erase(key);
  return e;
}

FileError PowerLossFileSystem::rename(const char* gbkFrom, const char* gbkTo) {
  std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
  if (disk_->crashed) return FileError::HardwareIo;
  const std::string from = keyOf(gbkFrom), to = keyOf(gbkTo);
  // Both names are seen first so that each keeps its durable content. After the rename, the
  // source's node moves to the target name in live; when the source could not be read, the target
  // simply leaves live.
  NodePtr node = disk_->see(from, nullptr);
  disk_->see(to, nullptr);
  if (FileError e = disk_->step(); e != FileError::None) return e;
  FileError e = disk_->base.rename(gbkFrom, gbkTo);
  if (e != FileError::None) return e;
  disk_->live.erase(from);
  if (node) {
    disk_->live[to] = node;
  } else {
    disk_->live.erase(to);
  }
  return FileError::None;
}

FileError PowerLossFileSystem::syncDirectory(const char* gbkDirectory) {
  std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
  // Makes durable every live name directly in that directory and drops durable names no longer
  // live there; names in other directories, subdirectories included, are untouched.
  if (FileError e = disk_->step(); e != FileError::None) return e;
  FileInfo info;
  if (FileError e = disk_->base.stat(gbkDirectory, info); e != FileError::None) return e;
  // This check comes after the step, so a call on something other than a directory still counts as
  // a step.
  if (info.kind != FileKind::Directory) return FileError::BadPath;
  const std::string dir = keyOf(gbkDirectory);
  Disk& d = *disk_;
  std::set<std::string> names;
  for (const auto& entry : d.live) names.insert(entry.first);
  for (const auto& entry : d.durable) names.insert(entry.first);
  for (const std::string& key : names) {
    if (parentOf(key) != dir) continue;
    auto found = d.live.find(key);
    if (found != d.live.end()) {
      d.durable[key] = found->second;
    } else {
      d.durable.erase(key);
    }
  }
  return FileError::None;
}

// stat is not a step and reads the real, live file system.
FileError PowerLossFileSystem::stat(const char* gbkPath, FileInfo& out) {
  std::lock_guard<std::recursive_mutex> hold(disk_->mutex);
  if (disk_->crashed) return FileError::HardwareIo;
  return disk_->base.stat(gbkPath, out);
}

}  // namespace sgb::test
