#pragma once
#include "agent_runner.h"
#include "core/agent.h"
#include "platform/home.h"
#include "test_home.h"
#include "test_support.h"

#include <QDir>
#include <QDomDocument>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A scratch folder as the program home (with Data/) and a document to hold task elements.
class FileAgentTest : public ::testing::Test {
protected:
    using Outcome = AgentOutcome;

    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        ASSERT_TRUE(QDir().mkpath(HomeDir() + "Data"));
        QDomElement process = doc_.createElement("process");
        doc_.appendChild(doc_.createElement("processes")).appendChild(process);
        topAgents_ = process.appendChild(doc_.createElement("agents")).toElement();
    }

    // A path in the scratch folder.
    QString P(const QString& relative) const { return tmp_.path() + "/" + relative; }
    // Replaces "@" with the scratch folder, so tables can hold paths.
    QString At(QString text) const { return text.replace("@", tmp_.path()); }

    // A top-level task, or a child of parent when given.
    QDomElement Task(const QMap<QString, QString>& attributes, QDomElement parent = {}) {
        QDomElement list = topAgents_;
        if (!parent.isNull()) {
            list = parent.firstChildElement("agents");
            if (list.isNull()) list = parent.appendChild(doc_.createElement("agents")).toElement();
        }
        QDomElement task = list.appendChild(doc_.createElement("agent")).toElement();
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            task.setAttribute(it.key(), it.value());
        return task;
    }

    // Gives task the "fields" children that its child tasks can refer to.
    void AddFields(QDomElement task, const QStringList& names) {
        QDomElement fields = task.appendChild(doc_.createElement("fields")).toElement();
        for (const QString& name : names)
            fields.appendChild(doc_.createElement("field")).toElement().setAttribute("name", name);
    }

    // A record element of a parent's results, holding one record line.
    QDomElement Record(const QStringList& values) {
        QDomElement rec = doc_.createElement("rec");
        rec.appendChild(doc_.createTextNode(ResultsBuilder::RecordLine(values)));
        return rec;
    }

    Outcome Run(const TAgentType& type, const QDomElement& task, const QDomElement& record = {},
                bool childrenSucceeded = true) {
        return RunAgent(type, task, record, nullptr, childrenSucceeded);
    }

    testsupport::TestHome tmp_; // the program home, given back after the test
    QDomDocument doc_;
    QDomElement topAgents_;
};
