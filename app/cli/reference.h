#pragma once
#include <QString>

// The per-type part of the configuration reference (doc/format.md), generated from the task
// types' declarations: captions, outcomes, settings with meaning and default, and one
// complete task element per type. `corvane types --markdown` prints it.
QString TaskTypesMarkdown();
