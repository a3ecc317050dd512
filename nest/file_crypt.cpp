/*
 * Encrypts or decrypts one file into another with a pass phrase. Run opens the source and derives
 * a 32-byte key block from the SHA-1 of the key. It opens a BlockCipher on the block's leading
 * bytes and computes a check block with TailChain. Encryption writes that block first; decryption
 * compares it with the source's first 32 bytes. The data then streams in 1 MiB chunks through the
 * same chain into a PendingFile, which becomes the destination only at Commit, while progress
 * counters reset at each Run advance per chunk.
 */
#include "file_crypt.h"

#include "cipher.h"
#include "nest_util.h"

#include <gcrypt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nest {

namespace {

// Length of the check block; a whole number of 8- and 16-byte blocks, so it never needs a tail.
constexpr std::size_t KeyBlockSize = 32;
// Any multiple of both block sizes gives the same output; larger blocks mean fewer system calls.
constexpr std::size_t ChunkSize = 1 << 20;

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string SystemError(const std::string& what, const std::string& path, int error) {
    return what + " " + Quoted(path) + ": " + std::strerror(error);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    // Returns close's result for Commit to check, and marks the descriptor closed so later calls
    // and the destructor do nothing.
    int Close() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Reads until `size` bytes are in or the file ends, so that only the file's last chunk is short.
std::size_t ReadFull(int fd, std::uint8_t* data, std::size_t size, const std::string& path) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        // An interrupted read is retried; a zero read means end of file and ends the loop short.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw NestError(SystemError("cannot read source file", path, errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the rest is written in further calls.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw NestError(SystemError("cannot write destination file", path, errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    // Compares device and inode, so two paths or links to one file match; if either stat fails, as
    // for a destination that does not exist yet, the answer is false.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The destination is written under a temporary name in its own folder and renamed into place
// only when complete, so a failure never leaves a partial file behind.
class PendingFile {
public:
    explicit PendingFile(const std::string& destination) : destination_(destination) {
        // The temporary name leaves out the destination's own, which may already be as long as
        // a name can be.
        const std::size_t slash = destination.rfind('/');
        // Without a slash the temporary goes into the current folder, like the destination.
        const std::string folder =
            slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::uint32_t suffix = 0;
            gcry_create_nonce(&suffix, sizeof suffix);
            char text[16];
            std::snprintf(text, sizeof text, "%08x", suffix);
            // The writer's process id lets a later writer remove it once that process is gone.
            temporary_ = folder + ".nest." + std::to_string(::getpid()) + "-" + text + ".corvane-tmp";
            // O_EXCL makes open fail rather than reuse an existing name; only that failure tries
            // another random suffix, up to 100 times.
            fd_.Reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd_.get() >= 0) return;
            if (errno != EEXIST) break;
        }
        throw NestError(SystemError("cannot create destination file", destination, errno));
    }
    ~PendingFile() {
        if (!committed_) {
            fd_.Close();
            ::unlink(temporary_.c_str());
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void Write(const std::uint8_t* data, std::size_t size) { WriteAll(fd_.get(), data, size, destination_); }

    void Commit() {
        // Data is flushed and the close checked before the rename, so a write error shows up
        // before the destination is replaced.
        if (::fdatasync(fd_.get()) != 0 || fd_.Close() != 0)
            throw NestError(SystemError("cannot write destination file", destination_, errno));
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0)
            throw NestError(SystemError("cannot create destination file", destination_, errno));
        committed_ = true;
    }

private:
    std::string destination_;
    std::string temporary_;
    FileDescriptor fd_;
    bool committed_ = false;
};

// Cipher block chaining from the key's initial vector; a final partial block is XORed with the
// encrypted chaining value, which is left unchanged. Chunks must be whole blocks except the last.
class TailChain {
public:
    explicit TailChain(BlockCipher& cipher) : cipher_(cipher), initial_(cipher.InitialVector()) { Reset(); }
    ~TailChain() { Wipe(value_, sizeof value_); }
    TailChain(const TailChain&) = delete;
    TailChain& operator=(const TailChain&) = delete;

    void Reset() { std::memcpy(value_, initial_.data(), initial_.size()); }

    void Encrypt(std::uint8_t* data, std::size_t size) {
        // For size 1000 and 16-byte blocks, 992 bytes go through CBC and the last 8 through Tail.
        const std::size_t whole = size - size % cipher_.BlockSize();
        cipher_.CbcEncrypt(value_, data, whole);
        Tail(data + whole, size - whole);
    }
    void Decrypt(std::uint8_t* data, std::size_t size) {
        const std::size_t whole = size - size % cipher_.BlockSize();
        cipher_.CbcDecrypt(value_, data, whole);
        Tail(data + whole, size - whole);
    }

private:
    void Tail(std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        std::uint8_t stream[MaxBlockSize];
        std::memcpy(stream, value_, cipher_.BlockSize());
        // The keystream is the encrypted chaining value; XOR is its own inverse, so Tail serves
        // both directions.
        cipher_.EncryptBlock(stream);
        for (std::size_t i = 0; i < size; ++i)
            data[i] ^= stream[i];
        Wipe(stream, sizeof stream);
    }

    BlockCipher& cipher_;
    std::vector<std::uint8_t> initial_;
    std::uint8_t value_[MaxBlockSize] = {};
};

} // namespace

TFileCryptEngine::TFileCryptEngine(std::uint8_t algorithm, std::string_view key)
    : algorithm_(algorithm), key_(key) {}

TFileCryptEngine::~TFileCryptEngine() {
    Wipe(key_);
}

void TFileCryptEngine::Encrypt(const std::string& source, const std::string& destination) {
    Run(source, destination, true);
}

void TFileCryptEngine::Decrypt(const std::string& source, const std::string& destination) {
    Run(source, destination, false);
}

void TFileCryptEngine::Advance(std::uint64_t bytes) {
    bytesDone_ += bytes;
    // An empty source counts as 100%; otherwise 50 of 200 bytes give 25.
    percent_ = sourceSize_ == 0 ? 100 : static_cast<int>(bytesDone_ * 100 / sourceSize_);
}

void TFileCryptEngine::Run(const std::string& source, const std::string& destination, bool encrypt) {
    // Counters are reset first so a call that fails early does not report the previous file's
    // progress.
    bytesDone_ = sourceSize_ = 0;
    percent_ = 0;
    if (source.empty()) throw NestError("no source file name given");
    if (destination.empty()) throw NestError("no destination file name given");
    if (!IsKnownAlgorithm(algorithm_))
        throw NestError("unknown algorithm " + std::to_string(algorithm_) + " (known: 0 to 4)");
    // Deleting the destination must never destroy the source.
    if (SameFile(source, destination))
        throw NestError("source and destination are the same file: " + Quoted(source));

    // An existing destination is replaced by the rename at the end, never deleted first: a
    // failure or a kill on the way leaves it as it was.
    FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) throw NestError(SystemError("cannot open source file", source, errno));
    struct stat info {};
    if (::fstat(input.get(), &info) != 0)
        throw NestError(SystemError("cannot open source file", source, errno));
    // A folder can be opened read-only, so it is caught here by its mode rather than by open.
    if (S_ISDIR(info.st_mode))
        throw NestError("cannot open source file " + Quoted(source) + ": it is a folder");
    sourceSize_ = static_cast<std::uint64_t>(info.st_size);
    // Created only after the source proved readable, so a bad source leaves no temporary file.
    PendingFile output(destination);

    // The key block is 0xFF bytes with the SHA-1 digest in its first 20; Rijndael for a file uses
    // all 32 bytes, CAST-128 only 16 bytes of the digest.
    SecretBytes keyBlock(KeyBlockSize, 0xFF);
    {
        const SecretBytes digest =
            Sha1(std::span(reinterpret_cast<const std::uint8_t*>(key_.data()), key_.size()));
        std::memcpy(keyBlock.data(), digest.data(), digest.size());
    }
    const auto cipher =
        BlockCipher::Open(algorithm_, keyBlock.first(KeyMaterialSize(algorithm_, KeyUse::File)));
    TailChain chain(*cipher);
    SecretBytes check(KeyBlockSize);
    std::memcpy(check.data(), keyBlock.data(), KeyBlockSize);
    // The check block is the key block itself encrypted; Reset then restarts the chain so the data
    // also begins from the initial vector.
    chain.Encrypt(check.data(), check.size());
    chain.Reset();

    if (encrypt) {
        output.Write(check.data(), check.size());
    } else {
        std::uint8_t stored[KeyBlockSize];
        const std::size_t got = ReadFull(input.get(), stored, sizeof stored, source);
        // The header bytes count toward progress because the source size includes them.
        Advance(got);
        if (got < KeyBlockSize) {
            // Commit here turns the still-empty temporary into the destination before the error is
            // thrown.
            output.Commit();
            throw NestError("source file " + Quoted(source) + " is too short to be an encrypted file (" +
                            std::to_string(got) + " bytes)");
        }
        if (std::memcmp(stored, check.data(), KeyBlockSize) != 0) {
            output.Commit();
            throw NestError("source file " + Quoted(source) +
                            " was not encrypted with this key and algorithm");
        }
    }

    std::vector<std::uint8_t> buffer(ChunkSize);
    for (;;) {
        // Only the file's last read can be short, which keeps every earlier chunk a whole number
        // of blocks as TailChain requires; a size that is a multiple of the chunk ends with an
        // empty read.
        const std::size_t got = ReadFull(input.get(), buffer.data(), buffer.size(), source);
        if (encrypt)
            chain.Encrypt(buffer.data(), got);
        else
            chain.Decrypt(buffer.data(), got);
        output.Write(buffer.data(), got);
        Advance(got);
        if (got < buffer.size()) break;
    }
    output.Commit();
}

} // namespace nest
