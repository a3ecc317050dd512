/*
 * Composes outgoing mail into a raw MIME message and parses incoming raw messages, both through
 * GMime. Every public function calls EnsureMime before using GMime. ComposeMail validates and adds
 * the addresses, sets the subject, date and Message-ID, builds the body as a single text part or
 * as a multipart/mixed of text and files, and writes it with the chosen line ends. ParseMail reads
 * the headers and visits every leaf part with VisitPart, which collects named parts as attachments
 * and appends text parts to the body.
 */
#include "agents/net/mime.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSysInfo>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <mutex>

void EnsureMime() {
    static std::once_flag once;
    // The once_flag makes any later call, from any thread, wait for the first call and then do
    // nothing.
    std::call_once(once, [] { g_mime_init(); });
}

namespace {

// Owns one GObject reference.
template <class T> struct GRef {
    // Releases the reference at scope end, so early returns drop it too. Copying is deleted so one
    // reference is never released twice.
    T* p = nullptr;
    explicit GRef(T* ptr = nullptr) : p(ptr) {}
    ~GRef() {
        if (p) g_object_unref(p);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    T* get() const { return p; }
};

// Takes ownership of a GLib-allocated string, converts it from UTF-8 and frees it. A null pointer
// gives a null QString.
QString TakeGString(char* s) {
    QString r = s ? QString::fromUtf8(s) : QString();
    g_free(s);
    return r;
}

// A header value on one line: folded continuation lines joined with one blank.
QString Unfold(const char* value) {
    // Static, so the expression is compiled once. For example, "a\r\n\tb" gives "a b".
    static const QRegularExpression fold(QStringLiteral("\\r?\\n[ \\t]*"));
    return value ? QString::fromUtf8(value).replace(fold, QStringLiteral(" ")).trimmed() : QString();
}

// Each entry is parsed on its own and its addresses are appended to the message's list of that
// type. An entry is accepted only when GMime parses at least one address and MailboxAddress finds
// a mailbox in it. Blank entries are skipped, and the first bad entry stops with an error while
// earlier ones stay added.
bool AddAddresses(GMimeMessage* msg, GMimeAddressType type, const QStringList& entries, QString& error) {
    InternetAddressList* list = g_mime_message_get_addresses(msg, type);
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty()) continue;
        InternetAddressList* parsed = internet_address_list_parse(nullptr, entry.toUtf8().constData());
        const bool ok =
            parsed && internet_address_list_length(parsed) > 0 && !MailboxAddress(entry).isEmpty();
        if (ok) internet_address_list_append(list, parsed);
        if (parsed) g_object_unref(parsed);
        if (!ok) {
            error = QStringLiteral("Invalid e-mail address \"%1\".").arg(entry);
            return false;
        }
    }
    return true;
}

GMimeObject* TextPart(const QString& body, bool html) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(html ? "html" : "plain");
    // Lines end in LF here; the writer turns them into the newline the transport wants.
    QString text = body;
    // CRLF is replaced before lone CR, so "a\r\nb\rc" becomes "a\nb\nc" without doubled breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    g_mime_text_part_set_text(part, text.toUtf8().constData());
    return GMIME_OBJECT(part);
}

GMimeObject* AttachmentPart(const QString& path, QString& error) {
    QFile file(path);
    if (!file.exists()) {
        error = QStringLiteral("Attachment not found: %1").arg(path);
        return nullptr;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot read the attachment %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    const QByteArray data = file.readAll();
    static const QMimeDatabase mimeDb;
    // The type is chosen from the extension alone; the value() fallbacks cover a name that has no
    // "/".
    const QStringList type =
        mimeDb.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().split(QLatin1Char('/'));
    GMimePart* part =
        g_mime_part_new_with_type(type.value(0, QStringLiteral("application")).toUtf8().constData(),
                                  type.value(1, QStringLiteral("octet-stream")).toUtf8().constData());
    g_mime_part_set_filename(part, QFileInfo(path).fileName().toUtf8().constData());
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.constData(), size_t(data.size())));
    // The GRefs drop this function's references once set_content has given the part its own.
    GRef<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, wrapper.get());
    // The file content is always sent as base64, so binary files survive any transport.
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return GMIME_OBJECT(part);
}

} // namespace

QString MailboxAddress(const QString& entry) {
    EnsureMime();
    QString result;
    InternetAddressList* parsed = internet_address_list_parse(nullptr, entry.trimmed().toUtf8().constData());
    if (!parsed) return result;
    for (int i = 0; i < internet_address_list_length(parsed) && result.isEmpty(); ++i) {
        InternetAddress* a = internet_address_list_get_address(parsed, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const char* addr = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(a));
            if (addr && *addr) result = QString::fromUtf8(addr);
        }
    }
    g_object_unref(parsed);
    return result;
}

bool ComposeMail(const TOutgoingMail& mail, bool unixNewlines, QByteArray& out, QString& error) {
    EnsureMime();
    GRef<GMimeMessage> msg(g_mime_message_new(TRUE));
    // A blank From adds no header. To, Cc and Bcc are always processed, and empty lists add
    // nothing.
    if (!mail.From.trimmed().isEmpty() &&
        !AddAddresses(msg.get(), GMIME_ADDRESS_TYPE_FROM, {mail.From}, error))
        return false;
    if (!AddAddresses(msg.get(), GMIME_ADDRESS_TYPE_TO, mail.To, error) ||
        !AddAddresses(msg.get(), GMIME_ADDRESS_TYPE_CC, mail.Cc, error) ||
        !AddAddresses(msg.get(), GMIME_ADDRESS_TYPE_BCC, mail.Bcc, error))
        return false;
    // A subject comes from record fields; a line break in it must not start a new header.
    QString subject = mail.Subject;
    subject.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Passing the utf-8 charset lets GMime encode a non-ASCII subject in the header.
    g_mime_message_set_subject(msg.get(), subject.toUtf8().constData(), "utf-8");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(msg.get(), now);
    g_date_time_unref(now);
    // The Message-ID uses this machine's host name as its domain part.
    char* id = g_mime_utils_generate_message_id(QSysInfo::machineHostName().toUtf8().constData());
    g_mime_message_set_message_id(msg.get(), id);
    g_free(id);

    GMimeObject* top = nullptr;
    // Without attachments the message is a single text part of the chosen kind. With attachments,
    // a plain body goes first and an HTML body goes after the files.
    if (mail.Attachments.isEmpty()) {
        top = TextPart(mail.Body, mail.BodyHtml);
    } else {
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        top = GMIME_OBJECT(mixed);
        auto add = [&](GMimeObject* part) {
            // The multipart takes its own reference, so the local one is dropped at once.
            g_mime_multipart_add(mixed, part);
            g_object_unref(part);
        };
        if (!mail.BodyHtml) add(TextPart(mail.Body, false));
        for (const QString& path : mail.Attachments) {
            GMimeObject* part = AttachmentPart(path, error);
            // When an attachment fails, the multipart and the parts added so far are released;
            // AttachmentPart has already set error.
            if (!part) {
                g_object_unref(top);
                return false;
            }
            add(part);
        }
        // HTML with attachments: the text follows the files, once as HTML and once as plain.
        if (mail.BodyHtml) {
            add(TextPart(mail.Body, true));
            add(TextPart(mail.Body, false));
        }
    }
    // The message takes its own reference to top, so ours is released on the next line.
    g_mime_message_set_mime_part(msg.get(), top);
    g_object_unref(top);

    GMimeFormatOptions* options = g_mime_format_options_new();
    // LF line ends with unixNewlines, CRLF otherwise. Text parts were normalised to LF earlier, so
    // this single choice decides every line end.
    g_mime_format_options_set_newline_format(options, unixNewlines ? GMIME_NEWLINE_FORMAT_UNIX
                                                                   : GMIME_NEWLINE_FORMAT_DOS);
    GRef<GMimeStream> stream(g_mime_stream_mem_new());
    const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(msg.get()), options, stream.get());
    g_mime_format_options_free(options);
    if (written < 0) {
        error = QStringLiteral("The message could not be composed.");
        return false;
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    // The bytes belong to the memory stream, so they are copied into out before the stream's GRef
    // releases it.
    out = QByteArray(reinterpret_cast<const char*>(bytes->data), int(bytes->len));
    return true;
}

namespace {

struct ParseState {
    TIncomingMail* mail;
};

// Called for every part of the tree, but only leaf parts are handled. A part with an attachment
// disposition or a file name counts as an attachment, and one without a name is dropped rather
// than taken as body. Text parts are appended to Body in tree order, so both a plain and an HTML
// alternative end up in it.
void VisitPart(GMimeObject* /*parent*/, GMimeObject* object, gpointer data) {
    auto* state = static_cast<ParseState*>(data);
    if (!GMIME_IS_PART(object)) return;
    GMimePart* part = GMIME_PART(object);
    const char* name = g_mime_part_get_filename(part);
    if (g_mime_part_is_attachment(part) || (name && *name)) {
        if (!name || !*name) return;
        GMimeDataWrapper* content = g_mime_part_get_content(part);
        if (!content) return;
        GRef<GMimeStream> out(g_mime_stream_mem_new());
        // The content is written out decoded, so Attachments holds the file bytes, not base64.
        g_mime_data_wrapper_write_to_stream(content, out.get());
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
        state->mail->Attachments.append(
            {QString::fromUtf8(name),
             QByteArray(reinterpret_cast<const char*>(bytes->data), int(bytes->len))});
        return;
    }
    if (GMIME_IS_TEXT_PART(object))
        state->mail->Body += TakeGString(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
}

QString AddressText(InternetAddressList* list) {
    // FALSE requests the unencoded display form, so display names keep their non-ASCII letters.
    return list ? TakeGString(internet_address_list_to_string(list, nullptr, FALSE)) : QString();
}

} // namespace

TIncomingMail ParseMail(const QByteArray& raw) {
    EnsureMime();
    TIncomingMail mail;
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size())));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GRef<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
    // A message GMime cannot parse gives an empty TIncomingMail, not an error.
    if (!msg.get()) return mail;
    GMimeObject* obj = GMIME_OBJECT(msg.get());
    mail.MessageId = Unfold(g_mime_object_get_header(obj, "Message-ID"));
    mail.From = AddressText(g_mime_message_get_from(msg.get()));
    mail.Subject = QString::fromUtf8(g_mime_message_get_subject(msg.get()));
    mail.ToList = AddressText(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_TO));
    mail.CcList = AddressText(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_CC));
    mail.BccList = AddressText(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_BCC));
    GMimeObject* body = g_mime_message_get_mime_part(msg.get());
    // Content-Type comes from the message headers, or else from its top MIME part.
    const char* type = g_mime_object_get_header(obj, "Content-Type");
    if (!type && body) type = g_mime_object_get_header(body, "Content-Type");
    mail.ContentType = Unfold(type);
    ParseState state{&mail};
    g_mime_message_foreach(msg.get(), VisitPart, &state);
    return mail;
}
