#pragma once
#include <QIcon>

class QTextDocument;

// The program's icons, drawn in code so they scale cleanly and need no image files.

// Numbers of the main image list that the tree, the lists and the agent types refer to.
namespace MainImages {
inline constexpr int Process = 0;
inline constexpr int Root = 4;
inline constexpr int RunWithoutErrors = 15;
inline constexpr int RunWithErrors = 17;
} // namespace MainImages

// The icon with that number in the main image list; a plain task icon for a number the
// list does not hold.
QIcon MainImage(int index);

// The program's own icon (window, notification area, About window).
QIcon ProgramIcon();

enum class CommandIcon {
    NewProcess,
    NewTask,
    Properties,
    Delete,
    RunProcess,
    StopProcess,
    Help,
    StartScheduler,
    StopScheduler,
    ViewLogDetails,
    ClearEventLog,
    DataSources,
    GlobalFields,
    Cut,
    Copy,
    Paste,
    Export,
    Import,
};
QIcon CommandImage(CommandIcon which);

// Makes every main image available to rich text in doc as <img src="image:N">, so texts
// such as the agent tips can show a type's icon by its number.
void AddMainImageResources(QTextDocument* doc, int size = 16);
