/*
 * Tests the updates window against a loopback HTTP server that plays the update service. Run
 * routes /check to a given answer, points the window's check at it with a temporary folder and a
 * public key, and runs the window modally until it closes. Answers that report no update, an
 * unknown result or an unsigned update close it as Rejected, each with its own message or none. An
 * Ed25519-signed zip closes it as Accepted once it is downloaded and extracted into the folder.
 */
#include "ui/updates.h"

#include "core/helpers.h"
#include "dialogs_test_support.h"
#include "engine/updatecheck.h"
#include "http_test_server.h"
#include "platform/home.h"
#include "test_support.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nettle/eddsa.h>
#include <zip.h>

namespace {

using dialogtest::RecordingInteraction;
using testsupport::HttpTestServer;

class UpdatesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server is a python3 process; without it no test here can run.
        ASSERT_TRUE(server_.Running()) << "python3 loopback HTTP server did not start";
        // The home folder is the temporary folder, so nothing is written outside it.
        SetHomeDir(tmp_.path());
    }
    // Runs the window against the service's answer; returns how it closed.
    int Run(const QString& answer, TfrmUpdates& window) {
        server_.Route({{"path", "/check"}, {"body", answer}});
        window.Check().ServiceAddress = server_.Url("/check");
        window.Check().Folder = tmp_.path() + "/";
        window.Check().PublicKey = QString::fromLatin1(pub_.toBase64());
        // exec returns only once the window closes, so its return value is the outcome.
        return window.exec();
    }
    HttpTestServer server_;
    QTemporaryDir tmp_;
    RecordingInteraction ui_;
    // A fixed private key; pub_ is derived from it only in the signed-update test, and the other
    // tests pass pub_ as it stands.
    QByteArray priv_ = QByteArray(32, '\x21');
    QByteArray pub_ = QByteArray(32, 0);
};

TEST_F(UpdatesWindowTest, ClosesWithTheCheckOutcome) {
    struct Row {
        const char* name;
        QString answer;
        QStringList messages;
    };
    const Row rows[] = {
        {"up to date", "Result=OK", {Updates::NoUpdates}},
        {"unknown result: silent", "Result=MAYBE", {}},
        {"update without a signature is refused",
         "Result=UPDATE\nUpdate=" + server_.Url("/u.zip"),
         {"The update service gave no valid signature for the update; it was not installed."}},
    };
    // The update address answers, so the refusal comes from the missing signature alone.
    server_.Route({{"path", "/u.zip"}, {"body", "PK"}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ui_.messages.clear();
        TfrmUpdates window;
        EXPECT_EQ(Run(row.answer, window), QDialog::Rejected);
        EXPECT_EQ(ui_.messages, row.messages);
    }
}

TEST_F(UpdatesWindowTest, SignedUpdateClosesWithOkAndShowsItsSize) {
    // The public key is derived from the same private key, so the window can verify the signature
    // made below.
    ed25519_sha512_public_key(reinterpret_cast<uint8_t*>(pub_.data()),
                              reinterpret_cast<const uint8_t*>(priv_.constData()));
    const QString zipPath = tmp_.path() + "/served.zip";
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const QByteArray script = "#!/bin/sh\n";
    zip_file_add(zip, "update.sh", zip_source_buffer(zip, script.constData(), zip_uint64_t(script.size()), 0),
                 0);
    ASSERT_EQ(zip_close(zip), 0);
    const QByteArray archive = testsupport::ReadFile(zipPath);
    QByteArray sig(64, 0);
    // The signature covers the whole archive file exactly as served.
    ed25519_sha512_sign(reinterpret_cast<const uint8_t*>(pub_.constData()),
                        reinterpret_cast<const uint8_t*>(priv_.constData()), size_t(archive.size()),
                        reinterpret_cast<const uint8_t*>(archive.constData()),
                        reinterpret_cast<uint8_t*>(sig.data()));
    server_.Route({{"path", "/u.zip"}, {"file", zipPath}});
    TfrmUpdates window;
    // Both "UPDATE" above and "Update" here are taken as an update offer.
    EXPECT_EQ(Run("Result=Update\nUpdate=" + server_.Url("/u.zip") + "\nSignature=" + sig.toBase64(), window),
              QDialog::Accepted);
    EXPECT_TRUE(ui_.messages.isEmpty()) << ui_.messages.join('|').toStdString();
    EXPECT_EQ(window.findChild<QLabel*>("lblStatus")->text(), "Extracting...");
    EXPECT_EQ(window.findChild<QLabel*>("lblSize")->text(),
              "Update size: " + FormatSize(qint32(archive.size())));
    // The script from the archive is extracted into the check folder.
    EXPECT_EQ(testsupport::ReadFile(tmp_.path() + "/update.sh"), script);
}

} // namespace
