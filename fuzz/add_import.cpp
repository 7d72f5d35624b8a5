// The whole Add command and import on arbitrary bytes: the window loaded once
// with scripted windowing services (every message box answered, Yes to the
// question whether to replace the data source, every column prompt with its
// default name), an identity map controller and no progress window. Each
// input is the file f.csv that Add is given. Afterwards:
// - no notice with the stop icon and the success notice together;
// - after a success notice, the table f holds one record per data line of
//   the reference line splitter, and every field named after a header column
//   holds that column's numeric prefix values (null where the value is empty
//   or missing);
// - the data source list is the database's list of data sources.
#include <cstdlib>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUuid>

#include "component/modPubDef.h"
#include "fakes/fake_map_controller.h"
#include "fuzz/support.h"
#include "platform/automation/convert.h"
#include "platform/dao/dao.h"
#include "platform/files/textdecode.h"
#include "platform/forms/scripted.h"
#include "window/frmMapping.h"

using zz::fuzz::Check;
namespace dao = zz::dao;
namespace forms = zz::forms;
using zz::automation::Ref;

namespace {

// Answers every prompt as a user who accepts every default would.
class AcceptingUi : public forms::ScriptedUi {
public:
    AcceptingUi() : ScriptedUi([](const QString&) {}) {}
    int MsgBox(const QString& prompt, int style, const QString& title) override {
        messages.push_back({prompt, style});
        forms::ScriptedUi::MsgBox(prompt, style, title); // the transcript and the yield hooks
        return (style & 0x0F) == forms::mb::YesNo ? forms::mb::Yes : forms::mb::Ok;
    }
    QString InputBox(const QString& prompt, const QString& title, const QString& defaultText) override {
        forms::ScriptedUi::InputBox(prompt, title, defaultText);
        return defaultText;
    }
    struct Message {
        QString text;
        int style;
    };
    std::vector<Message> messages;
};

struct Session {
    QTemporaryDir home;
    QTemporaryDir files;
    AcceptingUi ui;
    std::optional<forms::ScopedUi> scoped;
    Ref<zz::fakes::FakeMapController> controller;
    Ref<zz::window::frmMapping> window;
    QString systemFolder;
};
Session* g_session = nullptr;

void Close() {
    if (!g_session) return;
    g_session->window->Unload();
    QDir(g_session->systemFolder).removeRecursively();
}

bool HasAbnormalChars(QStringView s) {
    for (QChar c : s)
        if (c == u'[' || c == u']' || c == u'.' || c == u'#' || c == u'*') return true;
    return false;
}

std::vector<std::string_view> Cut(std::string_view line) {
    std::vector<std::string_view> values;
    if (line.empty()) return values;
    for (std::size_t start = 0;;) {
        const std::size_t comma = line.find(',', start);
        values.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return values;
        start = comma + 1;
    }
}

void CheckTable(const dao::Ref<dao::Database>& db, std::string_view bytes) {
    const auto lines = zz::fuzz::ReferenceLines(bytes);
    auto rs = db->OpenRecordset(QStringLiteral("f")); // a table: RecordCount is all its records
    const std::size_t records = lines.empty() ? 0 : lines.size() - 1;
    Check(rs->RecordCount() == static_cast<std::int32_t>(records), "the table does not hold one record per data line",
          QStringLiteral("%1 records, %2 data lines").arg(rs->RecordCount()).arg(records));
    if (records == 0) return;
    // The field name each header column asks for: its text, or the prompt's default.
    QStringList asked;
    int k = 0;
    for (std::string_view column : Cut(lines[0])) {
        ++k;
        const QString text = zz::files::DecodeEightBitLine(column.data(), column.size());
        asked << (HasAbnormalChars(text) ? QStringLiteral("column%1").arg(k) : text);
    }
    auto fields = rs->Fields();
    for (std::int16_t p = 2; p < fields->Count(); ++p) {
        const QString name = fields->Item(p)->Name();
        qsizetype column = -1;
        for (qsizetype c = 0; c < asked.size() && column < 0; ++c)
            if (asked[c].compare(name, Qt::CaseInsensitive) == 0) column = asked[c] == name ? c : -2;
        if (column < 0) continue; // not the first column of that name in every letter case: not compared
        rs->MoveFirst();
        for (std::size_t r = 1; r < lines.size(); ++r, rs->MoveNext()) {
            const auto values = Cut(lines[r]);
            const auto v = rs->Value(p);
            const QString where = QStringLiteral("field %1, line %2").arg(name).arg(r + 1);
            if (static_cast<std::size_t>(column) >= values.size() || values[static_cast<std::size_t>(column)].empty()) {
                Check(v.IsNull(), "an empty or missing value is not null:", where);
                continue;
            }
            const std::string_view value = values[static_cast<std::size_t>(column)];
            // The digits, signs and letters of a number are ASCII under either decoding.
            const double want = zz::automation::NumericPrefixValue(
                QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size())));
            Check(!v.IsNull() && v.ToR8() == want, "a stored value is not the numeric prefix value:", where);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "zz.*.debug=false;*.warning=false");
    static QApplication app(*argc, *argv);
    g_session = new Session;
    // Nothing of the user's: schemes and settings go below a folder of our own.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(v, (g_session->home.path() + u'/' + QString::fromLatin1(v)).toLocal8Bit());
    g_session->scoped.emplace(g_session->ui);
    g_session->controller = zz::automation::MakeRef<zz::fakes::FakeMapController>();
    zz::component::g_objMapController = g_session->controller;
    g_session->window = zz::automation::MakeRef<zz::window::frmMapping>();
    const QString system = QStringLiteral("zzfuzz_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    g_session->systemFolder = zz::window::frmMapping::ComponentFolder() + u'/' + system;
    QDir().mkpath(g_session->systemFolder);
    g_session->window->SetSystemName(system);
    g_session->window->Move(3000, 3000);
    g_session->window->ShowModeless();
    Check(static_cast<bool>(g_session->window->m_objDatabase), "the mapping database did not open");
    std::atexit(Close);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Session& s = *g_session;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const QString path = s.files.filePath(QStringLiteral("f.csv"));
    {
        QFile f(path);
        Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input file");
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    s.ui.messages.clear();
    s.ui.ExpectOpenFile(path);
    s.window->cmdAdd->click();
    s.ui.VerifyAllConsumed();

    bool success = false, failure = false;
    for (const auto& m : s.ui.messages) {
        success |= m.text == QStringLiteral("Successfully import data source ! ") + path;
        failure |= (m.style & 0xF0) == forms::mb::Critical;
    }
    Check(!(success && failure), "a failure notice and the success notice for one import");
    const dao::Ref<dao::Database>& db = s.window->m_objDatabase;
    Check(static_cast<bool>(db), "the mapping database is no longer open");
    if (success) CheckTable(db, bytes);

    QStringList sources, listed;
    auto defs = db->TableDefs();
    for (std::int16_t i = 0; i < defs->Count(); ++i)
        if (defs->Item(i)->Attributes() == 0) sources << defs->Item(i)->Name();
    for (int i = 0; i < s.window->cboDataSource->count(); ++i) listed << s.window->cboDataSource->itemText(i);
    Check(sources == listed, "the data source list is not the database's", listed.join(u',') + u'/' + sources.join(u','));
    return 0;
}
