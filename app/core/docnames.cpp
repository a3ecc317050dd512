/*
 * Reads and writes typed settings on a DOM element, single values as attributes and multi-line
 * values as the text of a child element. Each reader leaves the caller's variable unchanged when
 * the attribute or child is absent, so the variable's initial value serves as the default.
 */
#include "core/docnames.h"

#include "core/helpers.h"

void ReadSetting(const QDomElement& e, const QString& name, QString& value) {
    if (e.hasAttribute(name)) value = e.attribute(name);
}

// The current value is handed to GetBoolAttr as its fallback, which is how an absent attribute
// leaves it unchanged.
void ReadSetting(const QDomElement& e, const QString& name, bool& value) { value = GetBoolAttr(e, name, value); }

void ReadSetting(const QDomElement& e, const QString& name, int& value) { value = GetIntAttr(e, name, value); }

void WriteSetting(QDomElement& e, const QString& name, const QString& value) { e.setAttribute(name, value); }

void WriteSetting(QDomElement& e, const QString& name, bool value) { e.setAttribute(name, BoolText(value)); }

void WriteSetting(QDomElement& e, const QString& name, int value) { e.setAttribute(name, QString::number(value)); }

void ReadElementSetting(const QDomElement& e, const QString& name, QString& value) {
    const QDomElement child = FindChild(e, name);
    if (!child.isNull()) value = DecodeLines(child.text());
}

void WriteElementSetting(QDomElement& e, const QString& name, const QString& value) {
    QDomElement child = FindChild(e, name);
    // An existing child is reused and emptied first, so writing the same setting twice leaves one
    // child holding one text node.
    if (child.isNull()) child = e.appendChild(e.ownerDocument().createElement(name)).toElement();
    while (child.hasChildNodes())
        child.removeChild(child.firstChild());
    child.appendChild(e.ownerDocument().createTextNode(EncodeLines(value)));
}
