#include "ui/icons.h"

#include "agents/registry.h"
#include "core/agent.h"

#include <QImage>
#include <QTextDocument>
#include <QUrl>
#include <gtest/gtest.h>

namespace {
// The colours of an icon at one size, so two icons can be told apart.
QImage Pixels(const QIcon& icon) {
    return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}
} // namespace

TEST(IconsTest, EveryAgentTypeHasAnIconOfItsOwnDrawing) {
    TAgents registry;
    RegisterAgents(registry);
    const QImage fallback = Pixels(MainImage(-1));
    for (const TAgentType* type : registry.Types()) {
        SCOPED_TRACE(type->Caption.toStdString());
        const QIcon icon = MainImage(type->ImageIndex);
        ASSERT_FALSE(icon.isNull());
        // "Run another process" shares the process icon; every other type has its own.
        if (type->ImageIndex != MainImages::Process) {
            EXPECT_NE(Pixels(icon), fallback);
        }
    }
    EXPECT_NE(Pixels(MainImage(MainImages::RunWithErrors)), Pixels(MainImage(MainImages::RunWithoutErrors)));
}

TEST(IconsTest, RichTextFindsImagesByNumberAfterItsTextIsSet) {
    QTextDocument doc;
    AddMainImageResources(&doc);
    doc.setHtml("<img src=\"image:36\"> Work with Files and Folders");
    const QVariant image = doc.resource(QTextDocument::ImageResource, QUrl("image:36"));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.value<QPixmap>().size(), QSize(16, 16));
}
