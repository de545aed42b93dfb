#include "poll/output_folder.h"

#include <algorithm>
#include <memory>

#include "core/snapshot.h"
#include "core/text_output.h"
#include "model/bytes.h"
#include "model/datafile.h"
#include "model/safe_file.h"

namespace vir05::poll {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTraceName = "test.txt";

}  // namespace

OutputFolder::OutputFolder(const std::string& root, const std::string& controller)
    : path_(root.empty() ? fs::path() : fs::path(root) / controller) {}

bool OutputFolder::Create() {
    if (!Enabled()) return false;
    std::error_code ec;
    // A link planted as the controller's folder would lead its files elsewhere.
    if (fs::is_symlink(fs::symlink_status(path_, ec))) {
        createError_ = "it is a link, and the poller writes into no folder a link leads to";
        return false;
    }
    fs::create_directories(path_, ec);
    if (ec) createError_ = ec.message();
    return !ec;
}

std::string OutputFolder::TracePath() const {
    return Enabled() && createError_.empty() ? (path_ / kTraceName).string() : std::string();
}

fs::path OutputFolder::DataFile(std::int64_t serial) const {
    return path_ / (std::to_string(serial) + ".vi5");
}

bool OutputFolder::LoadLast(std::int64_t serial, MemoryAreas& areas) const {
    const fs::path file = DataFile(serial);
    std::error_code ec;
    if (fs::file_size(file, ec) != kDataFileSize || ec) return false;
    if (LoadDataFile(file.string(), areas) != OpenStage::None) return false;
    return I32(areas.DeviceImage(), addr::DevNumber) == serial;
}

bool OutputFolder::Write(MemoryAreas& base, const std::uint8_t* image, const std::uint8_t* archive,
                         const ArchiveBlocks& blocks, std::string& error) const {
    std::copy(image, image + kImageSize, base.DeviceImage());
    std::copy(image, image + kImageSize, base.ConfigShadow());
    for (int i = 0; i < blocks.count; ++i) {
        const std::uint32_t s = blocks.start[static_cast<std::size_t>(i)];
        std::copy(archive + s, archive + s + kArchiveBlockSize, base.ArchiveImage() + s);
    }
    if (!createError_.empty()) {
        error = "cannot write the files in " + path_.string() + ": " + createError_;
        return false;
    }
    std::string dataError, textError;
    const bool data = SaveDataFile(DataFile(I32(image, addr::DevNumber)).string(), base, dataError);
    const ImageSnapshot snap = TakeSnapshot(base.DeviceImage());
    auto order = std::make_unique<ArchiveOrder>();
    std::string text;
    AppendTextOutput(text,
                     TextOutputSource{snap, base.DeviceImage(), base.ArchiveImage(),
                                      PanelTimeText(base.DeviceImage())},
                     *order);
    const bool textWritten =
        ReplaceFileWith((path_ / kDefaultOutputName).string(), text, textError);
    if (data && textWritten) return true;
    error = "cannot write the files in " + path_.string() + ": " + (data ? textError : dataError);
    return false;
}

}  // namespace vir05::poll
