// Writers on a full disk: the old output stays as it was, nothing partial is left, and the
// task fails with the system's reason.
#include "agents/files/encryptfiles.h"
#include "agents/files/updatefile.h"
#include "agents/files/workfiles.h"
#include "agents/files/zipfiles.h"
#include "core/passwords.h"
#include "file_agent_fixture.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Puts a 256 KiB tmpfs on disk/ inside the scratch home so writes there run out of space; the
// tests are skipped without root or when the mount fails.
class FullDiskTest : public FileAgentTest {
protected:
    void SetUp() override {
        FileAgentTest::SetUp();
        // Checked after the base SetUp, so the scratch home and its Data/ exist even for a skipped
        // test.
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; full-disk tests skipped";
        ASSERT_TRUE(QDir().mkpath(P("disk")));
        // The 256k size is smaller than every input below, so no row can finish its write.
        if (::mount("tmpfs", QFile::encodeName(P("disk")).constData(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); full-disk tests skipped";
        // Set only after a successful mount, so TearDown unmounts nothing that was never mounted.
        mounted_ = true;
    }
    void TearDown() override {
        // MNT_DETACH lets the unmount go through even if something on the disk is still in use.
        if (mounted_) ::umount2(QFile::encodeName(P("disk")).constData(), MNT_DETACH);
    }
    // Incompressible, so archives and encrypted copies are as large as the data.
    static QByteArray Noise(int size) {
        QByteArray data(size, Qt::Uninitialized);
        // A fixed seed gives the same bytes each run, so a failure can be repeated.
        QRandomGenerator gen(7);
        for (char& c : data) c = char(gen.generate());
        return data;
    }
    // Every file on the small disk, the leftovers of an interrupted write included.
    QStringList DiskFiles() const {
        QStringList files;
        // Hidden and System are included so dot-named temporary files of a broken write are listed
        // too; paths come back relative to disk/.
        QDirIterator it(P("disk"), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next().mid(P("disk/").size());
        files.sort();
        return files;
    }
    bool mounted_ = false;
};

TEST_F(FullDiskTest, OldOutputsStayAndTheTaskFailsWithTheReason) {
    const QByteArray big = Noise(1 << 20); // four times the disk
    WriteFile(P("big.bin"), big);
    WriteFile(P("tree/big.bin"), big);
    // The archive is built on the scratch folder, not the small disk; since the noise does not
    // compress, it is about 1 MiB and cannot be unzipped onto disk/.
    ASSERT_TRUE(Run(ZipFilesType(), Task({{"operation", "ZIP"}, {"filestozip", P("big.bin")}, {"zipfile", P("big.zip")}}))
                    .ok);
    struct Row {
        const char* name;
        QString oldFile; // on the small disk, holding "old" before the run
        std::function<Outcome()> run;
    };
    const Row rows[] = {
        {"Copy a File", "big.bin",
         [&] {
             return Run(WorkFilesType(),
                        Task({{"operation", "Copy a File"}, {"file1", P("big.bin")}, {"file2", P("disk/big.bin")}}));
         }},
        {"Copy a Directory", "tree/big.bin",
         [&] {
             return Run(WorkFilesType(),
                        Task({{"operation", "Copy a Directory"}, {"file1", P("tree")}, {"file2", P("disk/tree")}}));
         }},
        {"Unzip", "big.bin",
         [&] {
             return Run(ZipFilesType(),
                        Task({{"operation", "UNZIP"}, {"zipfile", P("big.zip")}, {"output", P("disk")}}));
         }},
        {"Encrypt", "big.enc",
         [&] {
             return Run(EncryptFilesType(), Task({{"encrypt", "True"},
                                                  {"secret", EncryptPassword("k")},
                                                  {"input", P("big.bin")},
                                                  {"output", P("disk/big.enc")}}));
         }},
        {"Update File append", "log.txt",
         [&] {
             QDomElement task = Task({{"operation", "Append to the end of an existing file"}, {"filename", P("disk/log.txt")}});
             // 300000 characters are more than the 262144 bytes of the disk, although the file to
             // append to holds only three.
             task.appendChild(doc_.createElement("contents")).appendChild(doc_.createTextNode(QString(300000, 'x')));
             return Run(UpdateFileType(), task);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptying the disk keeps one row's files from counting against the next; folders such as
        // tree/ stay, since DiskFiles lists only files.
        for (const QString& f : DiskFiles()) QFile::remove(P("disk/" + f));
        WriteFile(P("disk/" + row.oldFile), "old");
        const Outcome out = row.run();
        EXPECT_FALSE(out.ok) << out.log.toStdString();
        // The log must carry the system's text for ENOSPC, not only a generic failure.
        EXPECT_TRUE(out.log.contains("No space left on device")) << out.log.toStdString();
        EXPECT_EQ(ReadFile(P("disk/" + row.oldFile)), "old");
        // Exactly the old file is left: no temporary or partial output stays on the disk.
        EXPECT_EQ(DiskFiles(), QStringList{row.oldFile});
    }
}

} // namespace
