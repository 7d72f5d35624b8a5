#pragma once
// Maps made without a window, from the command line (`maphost --export`).
//
// A thematic map is made by the mapping tool itself, so that the picture is
// exactly what the tool shows: the host creates its Mapping object, hands it
// the layer and the controller as for the Tools menu, shows its window on the
// offscreen platform and presses the window's buttons, found by their object
// names: Add (the open-file dialog answered with the --csv file), the data
// source and field lists, Reset (the level prompt answered with --levels or
// its default), Add Mapping, and finally Exit. The tool's prompts are answered
// by HeadlessUi (below) and each is printed with its answer.
#include <functional>
#include <utility>
#include <vector>

#include <QStringList>

#include "platform/forms/forms.h"

namespace zz::maphost {

class HostWindow;
struct HostOptions;
struct LegendClass;
struct ThematicSource;

// The windowing services of a headless run: every prompt is printed with
// the answer it got. An input box gets its default text, except the level
// prompt ("Reset Legend"), which gets `levels` when set, and the data set
// name prompt, which gets `datasetName` (the file's name with the characters
// the tool refuses made "_": the default "Dataset0" would give every such
// file the same name). A Yes/No question, which in the Add command is the
// one asking to replace a data source, is answered Yes only with `replace`.
// The open-file dialog chooses `nextFile` once, then cancels.
class HeadlessUi : public forms::UiServices {
public:
    explicit HeadlessUi(std::function<void(const QString&)> print) : m_print(std::move(print)) {}

    QString nextFile, datasetName, levels;
    bool replace = false;
    bool declinedReplace = false; // a question was answered No
    QStringList notices;          // every message box's text, in order
    QStringList stopNotices;      // those with the stop icon: failures

    int MsgBox(const QString& prompt, int style, const QString& title) override;
    QString InputBox(const QString& prompt, const QString& title, const QString& defaultText) override;
    automation::Ref<forms::CommonDialog> CreateOpenFileDialog() override;
    void ShowOpenDialog(forms::CommonDialog& dialog) override;
    int MousePointer() const override { return m_pointer; }
    void SetMousePointer(int code) override { m_pointer = code; }
    double TwipsPerPixelX() const override;
    double TwipsPerPixelY() const override;
    void DoEvents() override;

private:
    std::function<void(const QString&)> m_print;
    int m_pointer = 0;
};

// The data set name the tool's Add accepts for a file name: its base name
// with ".", "-" and " " made "_".
QString DatasetNameOf(const QString& csvPath);

// The union of the legend classes' intervals (lower, upper], the bounds read
// as numbers, as the fewest disjoint intervals in ascending order: a class
// that holds no number (lower >= upper, or a bound that is no number) adds
// nothing; classes that overlap or touch ((0, 83] and (83, 166]) make one
// interval. A value lies in a class exactly when it lies in one of these.
std::vector<std::pair<double, double>> ClassUnion(const std::vector<LegendClass>& classes);

// The name of the tool's data source `index` from its open window's list,
// the empty text when the tool is not open.
QString ToolSourceName(int index);

// Makes the thematic map of `options` on the window's layer through the
// tool. 0 on success; otherwise the exit code (2: a data source or field that
// does not exist, a replacement without --replace; 1: the tool failed) after
// printing why. `names` receives the data sources' names by index.
int MakeThematicMap(HostWindow& window, const HostOptions& options, std::function<void(const QString&)> print,
                    std::vector<QString>& names);

// Adds the --layer sources of `options` to the window's background (in the
// map's system). 0, or the exit code after printing why: 2 for a file that
// does not exist or a layer name it does not have, 1 for a source GDAL
// cannot read. Layers without a system and no --layer-crs are skipped with a notice.
int AddCommandLineLayers(HostWindow& window, const HostOptions& options, const std::function<void(const QString&)>& print);

// The whole headless export of `options` (--import points, the thematic
// map, then the file). Returns the process's exit code; prints to stderr.
int RunExport(HostWindow& window, const HostOptions& options);

} // namespace zz::maphost
