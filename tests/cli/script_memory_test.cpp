// The ScriptMemory setting caps what a script holds as a whole, not only its largest string.
#include "cli_runner.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(CommandLine, ScriptMemoryCapsWhatAScriptHoldsTogether) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    testsupport::WriteFile(home.filePath("config.ini"), "[Settings]\nScriptMemory=8\nRPIPort=0\n");
    const struct {
        const char* name;
        const char* script;
        bool outOfMemory;
    } rows[] = {
        {"one string doubled past the cap", "s = \"x\"\nDo\n  s = s & s\nLoop\n", true},
        // 100 strings of 100 KB: each far under the cap, 10 MB together.
        {"many medium strings kept in an array",
         "Dim a(99)\nFor i = 0 To 99\n  a(i) = Space(50000) & i\nNext\n", true},
        {"a few large strings kept in variables",
         "a = Space(1000000) & 1\nb = a & 2\nc = b & 3\nd = c & 4\ne = d & 5\nf = e & 6\n", true},
        {"an array whose items alone pass the cap", "Dim a()\nReDim a(200000)\n", true},
        {"the items of a split text under the cap", "a = Split(String(3000000, \",\"), \",\")\n", true},
        // 80 MB built in all, never more than two strings held at once.
        {"many strings built and dropped", "For i = 1 To 400\n  s = Space(50000) & i\nNext\n", false},
        // One 2 MB string held 100 times is held once.
        {"one string shared by many items",
         "s = Space(1000000)\nDim a(99)\nFor i = 0 To 99\n  a(i) = s\nNext\n"
         "For i = 1 To 200\n  t = Space(50000) & i\nNext\n",
         false},
    };
    int file = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = home.filePath(QString("script%1.vbs").arg(++file));
        testsupport::WriteFile(path, row.script);
        const CliResult result = RunCorvane(home.path(), {"script", path});
        const QString first = result.out.section('\n', 0, 0);
        if (row.outOfMemory) {
            EXPECT_EQ(result.code, 1) << result.out.toStdString() << result.err.toStdString();
            EXPECT_TRUE(first.startsWith('"') && first.endsWith("\" - Out of memory")) << first.toStdString();
        } else {
            EXPECT_EQ(result.code, 0) << result.out.toStdString() << result.err.toStdString();
            EXPECT_FALSE(result.out.contains("Out of memory")) << result.out.toStdString();
        }
    }
}
