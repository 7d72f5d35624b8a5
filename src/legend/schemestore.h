#pragma once
// SchemeStore: named legends (bounds and colours per class) that outlast the
// store object and the process. They live in one file per user,
//     <per-user data folder>/DiZiduziRezuvi/schemes.json
// (the per-user data folder is $XDG_DATA_HOME, by default ~/.local/share).
//
// Every read takes the file as it is now, so a scheme saved by another store
// object or process is seen at once. A save locks the file (QLockFile beside
// it), reads it again, replaces the one scheme and writes the whole file to a
// new file that then replaces the old one (QSaveFile): a crash mid-save leaves
// the previous file, and two writers never drop each other's schemes.
// A file that does not read as a scheme file is renamed aside (never
// overwritten) and the store goes on empty; the log category zz.legend says so.
//
// Flags of the contract: SaveScheme(legend, name, bReplace, b): bReplace true
// replaces a stored scheme of that name, false fails with 58 when there is one;
// b is reserved. LoadScheme(name, legend, a, b): a and b are reserved.
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "companions/legend.h"
#include "legend/classes/breaks.h"

namespace zz::legend {

class SchemeStore : public companions::ISchemeStore {
public:
    SchemeStore();                          // the user's file
    explicit SchemeStore(QString filePath); // another file (tests)
    static QString DefaultFilePath();
    const QString& FilePath() const { return m_path; }

    automation::VBool SchemeExists(const QString& strName) override;
    std::int16_t SaveScheme(const automation::Ref<companions::ILegendWindow>& legend, const QString& strName,
                            automation::VBool bReplace, automation::VBool b) override;
    std::int16_t GetSchemeColors(const QString& strName, automation::TextArray& colors) override;
    std::int16_t GetSchemeRanges(const QString& strName, automation::TextArray& ranges) override;
    std::int16_t LoadScheme(const QString& strName, const automation::Ref<companions::ILegendWindow>& legend,
                            automation::VBool a, automation::VBool b) override;

    // Test seam: runs after the new content is written and before it replaces
    // the file (a test ends the process there to show the old file survives).
    static std::function<void()>& BeforeCommit();

    struct Scheme {
        QStringList colors;                           // one colour number per class
        std::vector<std::pair<QString, QString>> ranges; // lower and upper bound per class
        QString database, table, field;                  // what the legend classes; empty when not known
        std::optional<Classing> classing;                // how it was built; none: by Reset or by hand
    };
    using Schemes = std::map<QString, Scheme>;

private:
    Schemes Read(bool locked) const;
    void Write(const Schemes& schemes) const;
    Scheme Find(const QString& strName) const;
    bool SetAside() const;

    QString m_path;
};

} // namespace zz::legend
