#pragma once

#include "listing.h"

#include <string>

namespace snapdiff {

// Writes snapshot lines to a temporary file beside the target; Commit() moves it over the
// target. Without Commit() the temporary file is removed and the target stays as it was.
class SnapshotWriter final : public LineSink {
public:
    explicit SnapshotWriter(std::string path);
    ~SnapshotWriter() override;
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    void AddLine(std::string_view line) override;
    void Commit();

private:
    void Flush();

    std::string path_;
    std::string tempPath_;
    std::string buffer_;
    int fd_ = -1;
};

// Collects snapshot lines in memory, as a snapshot file would hold them.
class SnapshotText final : public LineSink {
public:
    void AddLine(std::string_view line) override;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The whole content of a snapshot file; throws Error (SD_ERROR_READ) naming the file.
std::string ReadSnapshotFile(const std::string& path);

} // namespace snapdiff
