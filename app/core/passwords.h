#pragma once
#include <QMutex>
#include <QString>

// Stored passwords: every secret the program keeps is written through EncryptPassword and
// read through DecryptPassword (the nest string format under the program's key).
QString EncryptPassword(const QString& plain);
// Empty for a text that is not valid Base64; never raises.
QString DecryptPassword(const QString& stored);

// True when the stored password decrypts to given. The comparison takes the same time for
// every given text of one length. A stored text seen before is not decrypted again: a digest
// of its plain text is remembered (never the text itself), so repeated checks, such as
// remote starts, cost a hash instead of a decryption.
bool StoredPasswordMatches(const QString& stored, const QString& given);

// The nest library's key and result buffer are shared by the whole process: hold this lock
// around every set-key + call + copy sequence (file encryption takes it too).
QMutex& NestLock();

// The program key (from config.ini's PasswordKey, read once at start-up). Tests and the
// start-up code set it; until then the built-in default is used.
void SetProgramKey(const QString& key);

// True when value reads as a stored secret: Base64 that decrypts under the program key to
// text that encrypts back to the same value. A secret typed in the clear fails this almost
// always; a stored form cannot be told from Base64 for certain, so this is a check, not proof.
bool IsStoredSecret(const QString& value);
