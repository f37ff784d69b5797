// Small text and time-stamp helpers shared by the whole server.
//
// Texts are Windows-1251 byte strings. Every function here is free of state
// and may run on any thread at once.
#pragma once

#include <ctime>
#include <string>

#include <sql.h>
#include <sqltypes.h>

// Copies at most size-1 characters and always ends `dest` with a NUL at
// size-1 (a shorter source is NUL-padded like strncpy). Nothing happens when
// either pointer is null or size is 0.
void SafeStrCopy(char* dest, const char* src, size_t size);

// Appends the number formatted with "%ld".
void AppendLongToString(std::string& text, long number);

// Deletes everything from `position` to the end (nothing when past the end).
void TruncateString(std::string& text, size_t position);

// Replaces every single quote by a double quote (names that keep no
// apostrophe); returns the length.
size_t ReplaceQuotes(std::string& text);

// A client's text as it arrived with a length: NULs at its end are a C
// string's terminator and are cut. Returns true when a NUL is left inside,
// with more text after it (kept as it is): such a text is two texts made one
// wherever it is read as a C string, and is refused rather than cut.
bool CutTrailingNuls(std::string& text);
// The same test over bytes a caller keeps as they are.
bool HasInnerNul(const char* bytes, size_t length);

// Removes leading and trailing white space (blank, tab, CR, LF, VT, FF).
void TrimString(std::string& text);

// Copies `src` (or, with null, `dest` itself) into `dest` without its leading
// and trailing blanks; only the blank character counts. `dest` must hold at
// least strlen(src)+1 bytes. Returns `dest`.
char* TrimSpaces(char* dest, const char* src);

// In place: Latin capitals and the Windows-1251 Cyrillic capitals 0xC0..0xDF
// become small letters; every other byte (Ё 0xA8 among them) stays.
void LowercaseString(std::string& text);
void LowercaseString(char* text);

// A name a client may give to a stored object: not empty, none of
// / : ? \ | * < > ", not "." or "..", no "..\" or "../", no control character.
bool IsValidFileName(const char* name);
// A text the database keeps as it stands: every byte is a Windows-1251
// character. The database holds Unicode, where a byte without a character
// (0x98) would come back as "?" (or be refused), so two different texts
// would be kept as one.
bool IsStorableText(const std::string& text);
// `text` with "?" for each byte that is no Windows-1251 character, as the
// database file kept such texts: for what the server derives from a file
// (keywords, an annotation, a property), never for a client's text, which is
// refused instead.
std::string StorableText(std::string text);
// A name a document or its stored file may carry: a valid file name that
// is a storable text, so the file on the disk and the name in the row never
// differ. Every road that names a document or a stored file checks the
// name so.
bool IsStorableName(const std::string& name);

// year >= 0, month 1..12, day 1..31, hour <= 24, minute <= 60, second <= 60.
// An all-zero stamp is therefore not valid. The fraction is not examined.
bool IsValidTimestamp(const TIMESTAMP_STRUCT& ts);

// Local calendar time of the stamp (daylight saving decided by the system);
// -1 for a stamp that is not valid or lies before 1970.
time_t TimestampToCTime(const TIMESTAMP_STRUCT& ts);
// The same stamp read as UTC.
time_t TimestampToUtcCTime(const TIMESTAMP_STRUCT& ts);

