#pragma once
// Automation errors: a number, a source and a description. Every failure that a
// caller may skip (see skip.h) is thrown as an AutomationError; nothing else is.
#include <exception>
#include <string>

#include <QString>

namespace zz::automation {

namespace err {
// The classic numbers, kept because callers and tests depend on them.
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int TypeMismatch = 13;
inline constexpr int FileNotFound = 53;
inline constexpr int FileAlreadyExists = 58;
inline constexpr int InputPastEndOfFile = 62;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathNotFound = 76;
inline constexpr int ObjectNotSet = 91;
inline constexpr int InvalidProcedureCall = 5;
inline constexpr int CannotCreateObject = 429;
inline constexpr int MemberNotSupported = 438;
inline constexpr int ArgumentNotOptional = 449;
inline constexpr int WrongArgumentCount = 450;
inline constexpr int NoCurrentRecord = 3021;
inline constexpr int DatabaseExists = 3204;
inline constexpr int CannotOpenDatabase = 3049;    // not a database, damaged
inline constexpr int FileLocked = 3045;            // held by another process
inline constexpr int ItemNotFound = 3265;
inline constexpr int InvalidName = 3125;
inline constexpr int NameExists = 3191;            // field name already in the definition
inline constexpr int TableExists = 3010;
inline constexpr int TooManyFields = 3190;
inline constexpr int SqlSyntax = 3142;             // characters found after the end of the statement
inline constexpr int QueryFailed = 3131;
inline constexpr int ReadOnly = 3027;
inline constexpr int UpdateWithoutAddNew = 3020;
inline constexpr int ObjectClosed = 3420;
inline constexpr int DialogCancelled = 32755;
inline constexpr int PathFileAccess = 75;           // not a file that can be read as text (a folder, a device, a socket, a pipe no one writes)
inline constexpr int LineTooLong = 32756;          // a line longer than files::kMaxLineBytes
} // namespace err

class AutomationError : public std::exception {
public:
    AutomationError(int number, QString description, QString source = {});
    int number() const noexcept { return m_number; }
    const QString& description() const noexcept { return m_description; }
    const QString& source() const noexcept { return m_source; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    int m_number;
    QString m_description;
    QString m_source;
    std::string m_what;
};

[[noreturn]] void Raise(int number, const QString& description, const QString& source = {});

} // namespace zz::automation
