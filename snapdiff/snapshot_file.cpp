/*
 * Writes snapshot lines through a memory buffer into a hidden temporary file beside the target.
 * Commit flushes, syncs, closes and renames that file over the target, and a writer destroyed
 * before Commit finishes closes and deletes the temporary instead. SnapshotText builds the same
 * CRLF-ended lines in a string. ReadSnapshotFile reads a regular file whole, sizing from fstat and
 * growing if more data arrives. Failures throw Error through ThrowSystemError, carrying the path
 * and the strerror text.
 */
#include "snapshot_file.h"

#include "error.h"
#include "snapdiff.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace snapdiff {

namespace {

// The flush threshold is 1 << 18, which is 262144 bytes. The constructor reserves 4096 more so
// that a short line crossing the threshold can fit without a reallocation.
constexpr std::size_t FlushSize = 1 << 18;

// Loops because write may take fewer bytes than asked, and each pass drops the written prefix.
// EINTR retries, and any other error throws with the target path rather than the temporary name.
void WriteAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            ThrowSystemError(SD_ERROR_WRITE, "Cannot write the snapshot file", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

void ThrowSystemError(int code, const char* what, const std::string& path, int error) {
    // The message is built as what, a space, the path, a colon, and the strerror text for the
    // given error number.
    throw Error(code, std::string(what) + " " + path + ": " + std::strerror(error));
}

SnapshotWriter::SnapshotWriter(std::string path) : path_(std::move(path)) {
    // A hidden name, so that a mask on the snapshot's own folder does not list it.
    const std::size_t slash = path_.rfind('/');
    // A path with no slash starts the name at 0: "snap.txt" becomes ".snap.txt.XXXXXX" and
    // "dir/snap.txt" becomes "dir/.snap.txt.XXXXXX", so the temporary is always in the target's
    // folder.
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    tempPath_ = path_.substr(0, nameStart) + "." + path_.substr(nameStart) + ".XXXXXX";
    buffer_.reserve(FlushSize + 4096);
    // mkstemp overwrites the six X characters in place, which is why the string's own buffer is
    // passed. Afterwards tempPath_ holds the real name needed by unlink and rename.
    fd_ = mkstemp(tempPath_.data());
    if (fd_ < 0) ThrowSystemError(SD_ERROR_WRITE, "Cannot write the snapshot file", path_, errno);
}

SnapshotWriter::~SnapshotWriter() {
    // fd_ is still open only when Commit never reached its exchange, for example after a failed
    // write or fsync. In that case the temporary is removed and the target is left untouched.
    if (fd_ >= 0) {
        close(fd_);
        unlink(tempPath_.c_str());
    }
}

void SnapshotWriter::AddLine(std::string_view line) {
    buffer_ += line;
    buffer_ += "\r\n";
    // Lines below the threshold stay in memory until a later AddLine or Commit writes them.
    if (buffer_.size() >= FlushSize) Flush();
}

void SnapshotWriter::Flush() {
    WriteAll(fd_, buffer_, path_);
    buffer_.clear();
}

void SnapshotWriter::Commit() {
    Flush();
    // The data must be on disk before the rename makes it the snapshot.
    if (fsync(fd_) != 0) ThrowSystemError(SD_ERROR_WRITE, "Cannot write the snapshot file", path_, errno);
    // fd_ becomes -1 before close so the destructor will neither close it twice nor unlink. From
    // here on, this method removes the temporary itself on any failure.
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) {
        // errno is saved first because the unlink below may overwrite it.
        const int error = errno;
        unlink(tempPath_.c_str());
        ThrowSystemError(SD_ERROR_WRITE, "Cannot write the snapshot file", path_, error);
    }
    // Because the temporary sits in the target's folder, rename replaces the target in one step.
    if (rename(tempPath_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        unlink(tempPath_.c_str());
        ThrowSystemError(SD_ERROR_WRITE, "Cannot replace the snapshot file", path_, error);
    }
}

void SnapshotText::AddLine(std::string_view line) {
    text_ += line;
    text_ += "\r\n";
}

std::string ReadSnapshotFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowSystemError(SD_ERROR_READ, "Cannot read the snapshot file", path, errno);
    // Closes the descriptor on every exit from this function, including each throw below.
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};

    struct stat st {};
    if (fstat(fd, &st) != 0) ThrowSystemError(SD_ERROR_READ, "Cannot read the snapshot file", path, errno);
    // Anything that is not a regular file is refused with the EISDIR text.
    if (!S_ISREG(st.st_mode)) ThrowSystemError(SD_ERROR_READ, "Cannot read the snapshot file", path, EISDIR);
    std::string text;
    // Starts at the size fstat reported, so a file that is unchanged fills the buffer exactly.
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        // When the buffer is full, another 65536 bytes are added, so the loop ends only when read
        // returns 0.
        if (filled == text.size()) text.resize(text.size() + 65536); // the file may have grown
        const ssize_t got = read(fd, text.data() + filled, text.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowSystemError(SD_ERROR_READ, "Cannot read the snapshot file", path, errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // Trims the unused part of the last growth, or the excess when the file shrank after fstat.
    text.resize(filled);
    return text;
}

} // namespace snapdiff
