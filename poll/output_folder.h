// A controller's folder under the fleet's output folder: the data file of its last good reading
// (SERIAL.vi5, kept a whole mirror of the controller), the text output (def.txt) and the trace
// of its last reading (test.txt). Every file is replaced whole through model/safe_file: a
// temporary file of its own beside the name, no link at the name followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/protocol/link_engine.h"
#include "model/memory.h"

namespace vir05::poll {

class OutputFolder {
  public:
    // `root` is the fleet's output folder; empty: the fleet keeps no files.
    OutputFolder(const std::string& root, const std::string& controller);

    bool Enabled() const { return !path_.empty(); }
    const std::filesystem::path& Path() const { return path_; }

    // Makes the folder (and the output folder) when missing. False, with the reason kept for
    // Write's message, when it cannot: the reading goes on, only its files are missing.
    bool Create();
    // The trace file for the link; "" when there is no folder to put it in.
    std::string TracePath() const;

    // Loads the controller's last data file whole into `areas`; false when there is none of
    // serial number `serial`.
    bool LoadLast(std::int64_t serial, MemoryAreas& areas) const;

    // The files of a good reading: the image and the archive `blocks` read into `archive` are
    // laid over `base` (the last data file, or cleared areas), so that the data file stays a
    // whole mirror; then the data file and the text output. False with `error` naming the
    // folder and the reason when a file could not be written.
    bool Write(MemoryAreas& base, const std::uint8_t* image, const std::uint8_t* archive,
               const ArchiveBlocks& blocks, std::string& error) const;

  private:
    std::filesystem::path DataFile(std::int64_t serial) const;

    std::filesystem::path path_;
    std::string createError_;  // why Create failed ("" it did not)
};

}  // namespace vir05::poll
