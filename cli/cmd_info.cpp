// sgbdb info: the header, the fields and the auxiliary file's counts.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/field_values.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "db/raw_reads.h"
#include "value/encoding.h"

namespace sgb::cli {

namespace {

// Opens the database read-only and prints either the text report or one JSON object, both from the
// same reads.
int runInfo(const Options& options) {
  if (options.positional.size() != 1) return reportError("info takes one FILE", EXIT_USAGE);
  return runWithDatabase(options, Access::ReadOnly, [&](Session& session) {
    DatabaseFile& db = session.db();
    // The counts change with every add and purge: read them as they stand now.
    int32_t recordCount = 0, nextSerial = 0;
    // recordCount and nextSerial are read from the file. Magic, version and recordSize come from
    // the header loaded when the database was opened.
    if (int32_t status = readLiveCounts(db, recordCount, nextSerial); status != 0) {
      return session.fail(status);
    }
    AuxHeader aux;
    // The auxiliary header is read only when an auxiliary file is open. Otherwise the output shows
    // null in JSON or "none" in text.
    const bool hasAux = db.auxFile != nullptr;
    if (hasAux) {
      if (int32_t status = readLiveAuxHeader(db, aux); status != 0) return session.fail(status);
    }
    // Exactly 4 bytes are taken, whatever they are; no terminator is looked for.
    const std::string magic(db.header.magic, 4);
    // The JSON keys appear in the order the builder calls them, and the text branch is skipped.
    if (options.json) {
      JsonWriter w;
      w.beginObject()
          .key("magic")
          .string(magic)
          .key("version")
          .number(static_cast<int64_t>(db.header.version))
          .key("recordCount")
          .number(static_cast<int64_t>(recordCount))
          .key("nextSerial")
          .number(static_cast<int64_t>(nextSerial))
          .key("recordSize")
          .number(static_cast<int64_t>(db.header.recordSize))
          .key("fields")
          .beginArray();
      for (const FieldDescriptor& f : db.fields) writeFieldJson(w, f, true);
      // The aux key is always present, holding either an object or null.
      w.endArray().key("aux");
      if (hasAux) {
        w.beginObject()
            .key("blockCount")
            .number(static_cast<int64_t>(aux.blockCount))
            .key("freeBlockCount")
            .number(static_cast<int64_t>(aux.freeBlockCount))
            .key("firstFreeBlock")
            .number(static_cast<int64_t>(aux.firstFreeBlock))
            .endObject();
      } else {
        w.null();
      }
      w.endObject();
      printOut(w.text() + "\n");
      return EXIT_OK;
    }
    std::string out;
    out += "File:          " + shownName(db.fullPath.view()) + "\n";
    // The kind line adds whether the header says the database is protected.
    out += "Kind:          " + magic + (db.header.isProtected() ? " (protected)" : " (plain)") + "\n";
    char version[16];
    // The version is printed as 8 hex digits with leading zeros; for example, 1 prints 0x00000001.
    // The buffer of 16 bytes holds the 11 characters this needs, terminator included.
    std::snprintf(version, sizeof version, "0x%08x", static_cast<unsigned>(db.header.version));
    out += "Version:       " + std::string(version) + "\n";
    out += "Records:       " + std::to_string(recordCount) + "\n";
    out += "Next serial:   " + std::to_string(nextSerial) + "\n";
    out += "Record size:   " + std::to_string(db.header.recordSize) + "\n";
    out += "Fields:        " + std::to_string(db.fieldCount) + "\n";
    // Fields are numbered from 1 and shown with their offset and width in the record.
    for (int32_t i = 0; i < db.fieldCount; ++i) {
      const FieldDescriptor& f = db.fields[i];
      out += "  " + std::to_string(i + 1) + ". " + gbkToUtf8(f.nameView()) + "  " +
             fieldTypeName(f.type) + "  offset " + std::to_string(f.offset) + "  size " +
             std::to_string(f.width()) + "\n";
    }
    if (hasAux) {
      // These are the block count, the free block count and the first free block, as read from the
      // auxiliary header.
      out += "Auxiliary:     " + std::to_string(aux.blockCount) + " blocks, " +
             std::to_string(aux.freeBlockCount) + " free, first free " +
             std::to_string(aux.firstFreeBlock) + "\n";
    } else {
      out += "Auxiliary:     none\n";
    }
    printOut(out);
    return EXIT_OK;
  });
}

}  // namespace

const Command INFO_COMMAND = {
    "info",
    "Show the header, the fields and the auxiliary file's counts.",
    "info FILE [--password-file F | --password P] [--wait MS] [--json]",
    "Opens the database read-only.  The record count, the next serial and the\n"
    "auxiliary counts are read as they stand in the files now.\n"
    "  --json  one JSON object: {\"magic\",\"version\",\"recordCount\",\"nextSerial\",\n"
    "          \"recordSize\",\"fields\":[{\"name\",\"type\",\"offset\",\"size\"}],\n"
    "          \"aux\":{\"blockCount\",\"freeBlockCount\",\"firstFreeBlock\"} or null}\n",
    {{"json"}, {}},
    true,
    runInfo,
};

}  // namespace sgb::cli
