#include "maphost/app/HeadlessMap.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <optional>

#include <sqlite3.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "maphost/MapExport.h"
#include "maphost/app/HostWindow.h"
#include "maphost/app/PointImport.h"
#include "maphost/app/SourceSystems.h"
#include "platform/automation/convert.h"
#include "platform/automation/registry.h"
#include "platform/automation/text.h"
#include "platform/files/fso.h"

#include "component/Mapping.h"

namespace zz::maphost {

namespace {

QString OneLine(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\n', u' ');
    return text.simplified();
}

// The open-file dialog of a headless run: its ShowOpen asks the services.
class HeadlessOpenDialog : public forms::CommonDialog {
public:
    void ShowOpen() override { forms::Ui().ShowOpenDialog(*this); }
};

// The tool's window: the top-level widget of that object name, a shown one first.
QWidget* ToolForm() {
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != u"frmMapping") continue;
        if (w->isVisible()) return w;
        found = w;
    }
    return found;
}

template <class T>
T* Control(QWidget* form, const char* name) {
    return form ? form->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

QString Quoted(const QStringList& items) {
    QStringList q;
    for (const QString& s : items) q << u'"' + s + u'"';
    return q.isEmpty() ? QStringLiteral("none") : q.join(QStringLiteral(", "));
}

QStringList Items(const QComboBox& box) {
    QStringList l;
    for (int i = 0; i < box.count(); ++i) l << box.itemText(i);
    return l;
}

int PointsOf(const TrackingLayer& layer, int source) {
    const QString prefix = QString::number(source) + u',';
    int n = 0;
    for (const EventRecord& e : layer.Events()) {
        const auto parts = e.ToolTag(); // read from its parts when the layer keeps it so
        if (parts ? parts->source == source : e.Tag().startsWith(prefix)) ++n;
    }
    return n;
}

// The legend window that Reset just built for `source` on `field` (hidden,
// titled by them), found by its classing panel.
QWidget* LegendOf(const QString& source, const QString& field) {
    const QString title = QStringLiteral("Legend - %1 : %2").arg(source, field);
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title && w->findChild<QWidget*>(QStringLiteral("classing"))) found = w;
    return found;
}

// Sets the legend window's classing panel as a user would and presses its
// Apply; prints the legend it then shows. False after printing why not.
bool ApplyClassing(const legend::Classing& c, int classes, const QString& source, const QString& field,
                   const std::function<void(const QString&)>& print) {
    QWidget* w = LegendOf(source, field);
    auto* method = Control<QComboBox>(w, "method");
    auto* count = Control<QSpinBox>(w, "classes");
    auto* precision = Control<QComboBox>(w, "precision");
    auto* ramp = Control<QComboBox>(w, "ramp");
    auto* reverse = Control<QCheckBox>(w, "reverseRamp");
    auto* apply = Control<QPushButton>(w, "apply");
    if (!method || !count || !precision || !ramp || !reverse || !apply) {
        print(QStringLiteral("the legend window of \"%1\" on %2 cannot be found, so --method cannot be applied").arg(source, field));
        return false;
    }
    method->setCurrentIndex(method->findData(legend::MethodKey(c.method)));
    count->setValue(classes);
    precision->setCurrentIndex(precision->findData(c.precision));
    ramp->setCurrentIndex(ramp->findData(c.ramp));
    reverse->setChecked(c.reversed);
    apply->click();
    QStringList rows;
    for (int r = 0;; ++r) {
        auto* lower = Control<QLineEdit>(w, QStringLiteral("lower%1").arg(r).toLatin1().constData());
        auto* upper = Control<QLineEdit>(w, QStringLiteral("upper%1").arg(r).toLatin1().constData());
        auto* n = Control<QLabel>(w, QStringLiteral("count%1").arg(r).toLatin1().constData());
        if (!lower || !upper || lower->isHidden()) break;
        rows << QStringLiteral("%1 - %2: %3").arg(lower->text(), upper->text(), n && !n->isHidden() ? n->text() : QStringLiteral("?"));
    }
    const auto* note = Control<QLabel>(w, "classingNote");
    // The bounds mid-sentence: "whole numbers", "2 decimals".
    print(QStringLiteral("legend of \"%1\" on %2 by %3, %4, %5%6: %7")
              .arg(source, field, method->currentText(), precision->currentText().toLower(), ramp->currentText(),
                   c.reversed ? QStringLiteral(" reversed") : QString(), rows.join(QStringLiteral(", "))));
    if (note && !note->isHidden()) print(QStringLiteral("the legend window said \"%1\"").arg(note->text()));
    return !rows.isEmpty();
}

// The path made absolute as text only: QFileInfo would pass it through the
// locale's encoding and lose the bytes of a name that is not valid UTF-8.
QString AbsolutePath(const QString& path) {
    return path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
}

// SQL's quoting of a name: in double quotes, a quote doubled.
QString QuotedName(const QString& name) { return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"'; }


// The records of `table` whose `field` lies in a class of `classes` (lower <
// value <= upper, the bounds read as numbers), counted in the tool's database
// file itself, read-only: what a complete map shows. nullopt when the file
// or the table cannot be read (then `why` says so). Opens its own handle, so
// it may run on any thread.
std::optional<std::int64_t> RecordsClassed(const QString& database, const QString& table, const QString& field,
                                           const std::vector<LegendClass>& classes, QString& why) {
    sqlite3* db = nullptr;
    struct Close {
        sqlite3*& db;
        ~Close() { sqlite3_close(db); }
    } close{db};
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        why = QStringLiteral("the tool's database %1 cannot be read: %2").arg(database, QString::fromUtf8(sqlite3_errmsg(db)));
        return std::nullopt;
    }
    // One forward scan: a page is read once, so a small cache does (it runs
    // while the picture is drawn, and SQLite's default 2 MB would add to that
    // peak).
    if (sqlite3_exec(db, "PRAGMA cache_size=-64", nullptr, nullptr, nullptr) != SQLITE_OK) {
        why = QStringLiteral("the tool's database %1 cannot be read: %2").arg(database, QString::fromUtf8(sqlite3_errmsg(db)));
        return std::nullopt;
    }
    const std::vector<std::pair<double, double>> intervals = ClassUnion(classes);
    QStringList tests;
    for (std::size_t k = 0; k < intervals.size(); ++k) tests << QStringLiteral("(v > ? AND v <= ?)");
    if (tests.isEmpty()) return 0;
    const QString sql = QStringLiteral("SELECT count(*) FROM (SELECT %1 AS v FROM %2) WHERE %3")
                            .arg(QuotedName(field), QuotedName(table), tests.join(QStringLiteral(" OR ")));
    sqlite3_stmt* st = nullptr;
    struct Finalize {
        sqlite3_stmt*& st;
        ~Finalize() { sqlite3_finalize(st); }
    } finalize{st};
    int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    for (std::size_t k = 0; rc == SQLITE_OK && k < intervals.size(); ++k) {
        const int i = static_cast<int>(2 * k);
        rc = sqlite3_bind_double(st, i + 1, intervals[k].first);
        if (rc == SQLITE_OK) rc = sqlite3_bind_double(st, i + 2, intervals[k].second);
    }
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
        why = QStringLiteral("the data source \"%1\" cannot be counted in %2: %3")
                  .arg(table, database, QString::fromUtf8(sqlite3_errmsg(db)));
        return std::nullopt;
    }
    return sqlite3_column_int64(st, 0);
}

} // namespace

// One comparison pair per interval instead of one per class: a legend of 7
// classes that touch is one interval, and RecordsClassed reads every record.
std::vector<std::pair<double, double>> ClassUnion(const std::vector<LegendClass>& classes) {
    std::vector<std::pair<double, double>> in;
    for (const LegendClass& c : classes) {
        const double lower = automation::NumericPrefixValue(c.lower), upper = automation::NumericPrefixValue(c.upper);
        if (lower < upper) in.emplace_back(lower, upper); // false for an empty class and for a NaN bound
    }
    std::sort(in.begin(), in.end());
    std::vector<std::pair<double, double>> out;
    for (const auto& i : in) {
        if (!out.empty() && i.first <= out.back().second) out.back().second = std::max(out.back().second, i.second);
        else out.push_back(i);
    }
    return out;
}

int HeadlessUi::MsgBox(const QString& prompt, int style, const QString& title) {
    notices << OneLine(prompt);
    if ((style & 0x0F) == forms::mb::YesNo) {
        const int answer = replace ? forms::mb::Yes : forms::mb::No;
        if (!replace) declinedReplace = true;
        m_print(QStringLiteral("the tool asked \"%1\" (%2): answered %3")
                    .arg(OneLine(prompt), title, replace ? QStringLiteral("Yes (--replace)") : QStringLiteral("No")));
        return answer;
    }
    if (style & forms::mb::Critical) stopNotices << OneLine(prompt);
    m_print(QStringLiteral("the tool said \"%1\" (%2): answered OK").arg(OneLine(prompt), title));
    return forms::mb::Ok;
}

QString HeadlessUi::InputBox(const QString& prompt, const QString& title, const QString& defaultText) {
    QString answer = defaultText;
    if (title == u"Reset Legend" && !levels.isEmpty()) answer = levels;
    else if (title == u"Dataset Name Error !" && !datasetName.isEmpty()) answer = datasetName;
    m_print(QStringLiteral("the tool asked \"%1\" (%2): answered \"%3\"").arg(OneLine(prompt), title, answer));
    return answer;
}

automation::Ref<forms::CommonDialog> HeadlessUi::CreateOpenFileDialog() {
    return automation::Ref<forms::CommonDialog>(new HeadlessOpenDialog);
}

void HeadlessUi::ShowOpenDialog(forms::CommonDialog& dialog) {
    if (nextFile.isEmpty()) {
        dialog.FileName.clear();
        if (dialog.CancelError) automation::Raise(automation::err::DialogCancelled, QStringLiteral("Cancel was selected."));
        return;
    }
    dialog.FileName = nextFile;
    nextFile.clear();
    m_print(QStringLiteral("the tool's open-file dialog: chose %1").arg(dialog.FileName));
}

double HeadlessUi::TwipsPerPixelX() const { return forms::QtUi().TwipsPerPixelX(); }
double HeadlessUi::TwipsPerPixelY() const { return forms::QtUi().TwipsPerPixelY(); }
void HeadlessUi::DoEvents() { forms::QtUi().DoEvents(); }

QString DatasetNameOf(const QString& csvPath) {
    // A byte of the name that is no UTF-8 becomes U+FFFD: a table name holds text.
    QString name = files::DisplayPath(automation::MakeRef<files::FileSystemObject>()->GetBaseName(csvPath));
    for (QChar& c : name)
        if (c == u'.' || c == u'-' || c == u' ') c = u'_';
    return name;
}

QString ToolSourceName(int index) {
    const QComboBox* list = Control<QComboBox>(ToolForm(), "cboDataSource");
    return list && index >= 0 && index < list->count() ? list->itemText(index) : QString();
}

int MakeThematicMap(HostWindow& window, const HostOptions& o, std::function<void(const QString&)> print,
                    std::vector<QString>& names) {
    // The tool changes the system: no other process may have it open meanwhile.
    if (const QString why = window.HoldSystem(o.settings.systemName); !why.isEmpty()) {
        print(why);
        return 1;
    }
    HeadlessUi ui(print);
    ui.replace = o.exporting.replace;
    ui.levels = o.exporting.levels ? QString::number(*o.exporting.levels) : QString();
    struct Restore {
        forms::UiServices* previous;
        ~Restore() { forms::SetUi(previous); }
    } restore{forms::SetUi(&ui)};

    Ref<component::Mapping> tool;
    try {
        component::RegisterClasses();
        tool = automation::CreateObject<component::Mapping>(component::kMappingProgId);
        tool->SetSystemName(o.settings.systemName);
        tool->SetMap(window.Layer());
        tool->SetMapController(Ref<companions::IMapController>(&window.Controller()));
        tool->SetProjCSType(MapController::EpsgCode(o.settings.mapCrs));
        tool->Show();
    } catch (const automation::AutomationError& e) {
        print(QStringLiteral("the mapping tool cannot be opened: %1").arg(e.description()));
        return 1;
    }
    QWidget* form = ToolForm();
    auto* sources = Control<QComboBox>(form, "cboDataSource");
    auto* fields = Control<QComboBox>(form, "cboDataField");
    auto* add = Control<QPushButton>(form, "cmdAdd");
    auto* reset = Control<QPushButton>(form, "cmdResetLegend");
    auto* addMapping = Control<QPushButton>(form, "cmdAddMapping");
    auto* exit = Control<QPushButton>(form, "cmdExit");
    if (!sources || !fields || !add || !reset || !addMapping || !exit) {
        print(QStringLiteral("the mapping tool's window does not have the controls it should"));
        return 1;
    }
    // Whatever happens below, the tool's window is closed as a user would.
    struct Close {
        QPushButton* exit;
        ~Close() { exit->click(); }
    } close{exit};

    // Two files of one data set name would replace each other.
    QStringList planned;
    for (const ThematicSource& s : o.exporting.sources) {
        const QString name = s.csv.isEmpty() ? s.source : DatasetNameOf(AbsolutePath(s.csv));
        if (!s.csv.isEmpty() && planned.contains(name)) {
            print(QStringLiteral("%1 would be the data source \"%2\" a second time; give each file another name, or "
                                 "map the same data source again with --source \"%2\"").arg(s.csv, name));
            return 2;
        }
        planned << name;
    }

    // Every file is imported first: a replacement moves the data sources
    // after it, so the indices of sources mapped before would change.
    std::vector<QString> sourceNames;
    for (const ThematicSource& s : o.exporting.sources) {
        if (s.csv.isEmpty()) {
            if (sources->findText(s.source, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
                print(QStringLiteral("the tool has no data source \"%1\" (it has %2)")
                          .arg(automation::Excerpt(s.source), Quoted(Items(*sources))));
                return 2;
            }
            sourceNames.push_back(s.source);
            continue;
        }
        const QString path = AbsolutePath(s.csv);
        const QString name = DatasetNameOf(path);
        ui.nextFile = path;
        ui.datasetName = name;
        ui.declinedReplace = false;
        ui.notices.clear();
        ui.stopNotices.clear();
        window.Controller().TakeConversionFailures(); // count this file's points alone
        add->click();
        // Points that cannot be converted: said once, after the tool's own notice.
        if (const ConversionFailures failed = window.Controller().TakeConversionFailures(); failed.failed > 0) {
            print(OneLine(ConversionNotice(failed))); // the import told the controller the file and line
            if (failed.failed == failed.tried) {
                print(QStringLiteral("no point of %1 could be placed, so nothing was mapped").arg(s.csv));
                return 1;
            }
        }
        if (ui.declinedReplace) {
            print(QStringLiteral("the tool has a data source \"%1\" already: give --replace to import %2 over it, "
                                 "or --source \"%1\" to map it as it is")
                      .arg(name, s.csv));
            return 2;
        }
        if (sources->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0 || !ui.stopNotices.isEmpty()) {
            print(QStringLiteral("the tool did not import %1: %2")
                      .arg(s.csv, ui.notices.isEmpty() ? QStringLiteral("it gave no reason") : ui.notices.last()));
            return 1;
        }
        sourceNames.push_back(name);
    }

    names.assign(5, QString());
    for (std::size_t k = 0; k < o.exporting.sources.size(); ++k) {
        const ThematicSource& s = o.exporting.sources[k];
        const QString& name = sourceNames[k];
        const int index = sources->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        sources->setCurrentIndex(index);
        int field = fields->findText(s.field, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (field < 0) field = fields->findText(s.field, Qt::MatchFixedString); // without regard to case
        if (field < 0) {
            // A file's fields are known once it is a data source: that import stays.
            const QString kept = s.csv.isEmpty() ? QString()
                                                 : QStringLiteral("; %1 was imported as that data source, which stays: "
                                                                  "map it with --source \"%2\"")
                                                       .arg(s.csv, name);
            print(QStringLiteral("the data source \"%1\" has no field \"%2\" (it has %3)%4")
                      .arg(name, automation::Excerpt(s.field), Quoted(Items(*fields)), kept));
            return 2;
        }
        fields->setCurrentIndex(field);
        ui.notices.clear();
        ui.stopNotices.clear();
        reset->click();
        if (o.exporting.classing &&
            !ApplyClassing(*o.exporting.classing, o.exporting.levels.value_or(7), name, fields->currentText(), print))
            return 1;
        addMapping->click();
        const int points = PointsOf(*window.Layer(), index);
        if (points == 0) {
            print(QStringLiteral("Add Mapping put no point of \"%1\" on the map: %2")
                      .arg(name, ui.notices.isEmpty() ? QStringLiteral("the tool gave no reason") : ui.notices.last()));
            return 1;
        }
        // A stop notice of the legend or of Add Mapping (a record whose
        // value could not be read, Add Mapping stopped before the last
        // record): the points placed are not the whole data source.
        if (!ui.stopNotices.isEmpty()) {
            print(QStringLiteral("the map of \"%1\" is not complete (%2 points placed), so nothing was written to %3: "
                                 "the tool said \"%4\"")
                      .arg(name).arg(points).arg(o.exportPath, ui.stopNotices.join(QStringLiteral("\", \""))));
            return 1;
        }
        print(QStringLiteral("mapped %1 points of \"%2\" on %3").arg(points).arg(name, fields->currentText()));
        if (index >= 0 && index < 5) names[static_cast<std::size_t>(index)] = name;
    }
    // No map drawn in the wrong place without a word: as the host window's
    // notice, and the run stops unless the user says they mean it.
    const QString database = HostWindow::DatabaseOf(o.settings.systemName);
    QStringList misplaced;
    for (int index = 0; index < 5; ++index) {
        const QString prefix = QString::number(index) + u',';
        for (const EventRecord& e : window.Layer()->Events()) {
            const auto parts = e.ToolTag(); // read from its parts when the layer keeps it so
            if (parts ? parts->source != index : !e.Tag().startsWith(prefix)) continue;
            const auto source = MappedSource(database, e);
            if (source && source->mapCrs && !MapController::SameCrs(*source->mapCrs, o.settings.mapCrs))
                misplaced << MisplacementNotice(*source, o.settings.mapCrs);
            break;
        }
    }
    for (const QString& notice : misplaced) print(OneLine(notice));
    if (!misplaced.isEmpty() && !o.exporting.allowOtherSystem) {
        print(QStringLiteral("nothing was written to %1: give --allow-other-system to draw it as it is")
                  .arg(o.exportPath));
        return 1;
    }
    return 0;
}

int AddCommandLineLayers(HostWindow& window, const HostOptions& o, const std::function<void(const QString&)>& print) {
    for (const QString& arg : o.layers) {
        const auto [path, name] = SplitLayerArgument(arg);
        const QFileInfo f(path);
        if (!f.exists() || f.isDir()) {
            print(QStringLiteral("the layer file %1 %2").arg(path, f.isDir() ? QStringLiteral("is a folder") : QStringLiteral("does not exist")));
            return 2;
        }
        const HostWindow::LayerReport r = window.AddLayerSource(path, name, o.layerCrs, o.saveSettings);
        for (const QString& n : r.notices) print(n);
        if (!r.withoutSystem.isEmpty()) print(QStringLiteral("give --layer-crs with the system of %1 to show it").arg(path));
        if (!r.error.isEmpty()) {
            print(r.error);
            return name.isEmpty() || !r.error.contains(QStringLiteral("has no layer")) ? 1 : 2;
        }
        if (r.added > 0) print(QStringLiteral("layer %1: %2 background layer(s) added").arg(arg).arg(r.added));
    }
    return 0;
}

int RunExport(HostWindow& window, const HostOptions& o) {
    // The offscreen platform says, for every window the tool shows, that it
    // cannot raise it; that says nothing to the user of a headless run.
    static const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (!text.startsWith(QStringLiteral("This plugin does not support"))) previous(type, context, text);
        });
    const auto print = [](const QString& s) { std::fprintf(stderr, "maphost: %s\n", qPrintable(s)); };
    // A missing input is a bad argument: said before anything is done.
    QStringList inputs = o.imports;
    for (const ThematicSource& s : o.exporting.sources)
        if (!s.csv.isEmpty()) inputs << s.csv;
    // By the file's own bytes: a name that is not valid UTF-8 is found too.
    const Ref<files::FileSystemObject> fso = automation::MakeRef<files::FileSystemObject>();
    for (const QString& path : inputs) {
        const bool folder = fso->FolderExists(path);
        if (folder || !fso->FileExists(path)) {
            print(QStringLiteral("the input file %1 %2")
                      .arg(files::DisplayPath(path), folder ? QStringLiteral("is a folder") : QStringLiteral("does not exist")));
            return 2;
        }
    }
    if (const int rc = AddCommandLineLayers(window, o, print); rc != 0) return rc;
    for (const QString& csv : o.imports) {
        window.Controller().TakeConversionFailures();
        const ImportCount n = ImportPoints(*window.Layer(), window.Controller(), csv, o.importColumns);
        print(ImportReport(csv, n));
        if (const ConversionFailures failed = window.Controller().TakeConversionFailures(); failed.failed > 0)
            print(OneLine(ConversionNotice(failed, FirstUnconvertedLine(csv, n))));
        if (!n.error.isEmpty() || !n.stop.isEmpty()) return 1;
    }
    std::vector<QString> names;
    if (!o.exporting.sources.empty())
        if (const int rc = MakeThematicMap(window, o, print, names); rc != 0) return rc;
    // A picture of nothing is no map: a background layer counts only with a
    // feature it draws (an empty layer, or one left out, draws none).
    if (window.Layer()->EventCount() == 0 && !window.Background().Extent()) {
        if (o.layers.isEmpty())
            print(QStringLiteral("the map has no points, so nothing was written to %1 (give --import or --csv with a "
                                 "file of points)").arg(o.exportPath));
        else
            print(QStringLiteral("the map has nothing to draw, so nothing was written to %1: no points (give --import "
                                 "or --csv with a file of points), and no feature of the --layer files %2 (see above)")
                      .arg(o.exportPath, o.layers.join(QStringLiteral(", "))));
        return 1;
    }
    window.SetSourceNames(names);
    // The titles and files of the sources by the index the tool gave each.
    std::array<QString, 5> titles;
    std::vector<QString> files(5);
    for (std::size_t k = 0; k < o.exporting.sources.size(); ++k) {
        const ThematicSource& s = o.exporting.sources[k];
        const QString name = s.csv.isEmpty() ? s.source : DatasetNameOf(AbsolutePath(s.csv));
        const auto at = std::find(names.begin(), names.end(), name);
        if (at == names.end()) continue;
        const auto index = static_cast<std::size_t>(at - names.begin());
        // A source mapped as it is (--source) names the file it came from when the import recorded it.
        if (!s.csv.isEmpty()) files[index] = QFileInfo(s.csv).fileName();
        else if (const auto file = ImportedFileOf(HostWindow::DatabaseOf(o.settings.systemName), name)) files[index] = *file;
        titles[index] = o.exporting.legendTitles.value(static_cast<qsizetype>(k));
    }
    if (!o.exporting.sources.empty()) window.SetLegendTitles(titles);
    window.SetSourceFiles(files);
    const bool png = ExportFormatOf(o.exportPath) == ExportFormat::Png;
    const bool paper = o.exporting.paper && ExportFormatOf(o.exportPath) == ExportFormat::Pdf;
    // The picture as written, for the report.
    const MapPicture picture =
        window.PictureForExport(paper ? PaperPictureSize(*o.exporting.paper) : QSizeF(o.exportSize), o.exporting);
    // Each mapped source against a count made in the database file itself:
    // a table changed or damaged meanwhile gives fewer points than records.
    // The counts read the whole table (0.1 s a million records), so they run
    // on their own threads and handles while the picture is drawn and
    // written; the tool has stopped writing by now.
    struct Count {
        const LegendSource* source;
        std::future<std::optional<std::int64_t>> records;
        QString why;
    };
    std::vector<Count> counts;
    const QString database = HostWindow::ComponentFolder() + u'/' + o.settings.systemName +
                             QStringLiteral("/MappingDatabase/Mapping.mdb");
    counts.reserve(picture.legend.size()); // the futures refer to their Count's `why`
    for (const LegendSource& s : picture.legend) {
        if (s.index < 0 || s.index >= static_cast<int>(names.size()) || names[static_cast<std::size_t>(s.index)].isEmpty())
            continue;
        Count& c = counts.emplace_back(Count{&s, {}, {}});
        c.records = std::async(std::launch::async,
                               [&database, &s, &why = c.why] { return RecordsClassed(database, s.name, s.field, s.classes, why); });
    }
    // Waits for every count before anything they refer to goes, also on an early return.
    struct Join {
        std::vector<Count>& counts;
        ~Join() {
            for (Count& c : counts)
                if (c.records.valid()) c.records.wait();
        }
    } join{counts};
    // The one code path of File > Export too: the same options give the same file.
    if (const QString why = window.WriteMap(o.exportPath, o.exportSize, o.exporting); !why.isEmpty()) {
        print(why);
        return 1;
    }
    // The bar as drawn, in the picture's own pixels (a PNG's --scale included),
    // so that a script can check it: "scale bar 100 km = 124.0 px".
    QString scale;
    if (const ScaleBar bar = ScaleBarFor(picture.view, picture.overlays); bar.pixels > 0) {
        scale = QStringLiteral("; scale bar %1 = %2 px")
                    .arg(bar.Text())
                    .arg(bar.pixels * (png ? o.exporting.scale : 1), 0, 'f', 1);
        if (const QString ratio = RatioText(bar.groundMetresPerPixel, kExportPixelMetres); !ratio.isEmpty())
            scale += QStringLiteral(", %1 at 96 dpi").arg(ratio);
    }
    QString legend;
    for (const LegendSource& s : picture.legend) {
        QStringList classes;
        for (const LegendClass& k : s.classes) classes << QStringLiteral("%1: %2").arg(k.BoundsText()).arg(k.count);
        legend += QStringLiteral("; legend of %1 on %2: %3").arg(s.name, s.field, classes.join(QStringLiteral(", ")));
    }
    QStringList incomplete;
    for (Count& c : counts) {
        const auto classed = c.records.get();
        const int points = PointsOf(*window.Layer(), c.source->index);
        if (!classed) incomplete << c.why;
        else if (points < *classed)
            incomplete << QStringLiteral("the picture holds %1 points of \"%2\", but %3 of its records lie in the "
                                         "legend's classes").arg(points).arg(c.source->name).arg(*classed);
    }
    const QString size = paper ? QStringLiteral("%1 %2").arg(PaperName(o.exporting.paper->paper),
                                                          o.exporting.paper->landscape ? QStringLiteral("landscape")
                                                                                       : QStringLiteral("portrait"))
                               : QStringLiteral("%1x%2%3")
                                     .arg(png ? std::lround(o.exportSize.width() * o.exporting.scale) : o.exportSize.width())
                                     .arg(png ? std::lround(o.exportSize.height() * o.exporting.scale) : o.exportSize.height())
                                     .arg(png ? QStringLiteral(" pixels") : QString());
    print(QStringLiteral("wrote %1 (%2, %3 points%4%5)").arg(o.exportPath, size).arg(window.Layer()->EventCount()).arg(scale, legend));
    if (!incomplete.isEmpty()) {
        print(QStringLiteral("the map is not complete: %1").arg(incomplete.join(QStringLiteral("; "))));
        return 1;
    }
    return 0;
}

} // namespace zz::maphost
