#pragma once
// Contract of the progress window (library VoRozudaze), driven by the CSV import.
#include "platform/automation/events.h"
#include "platform/automation/variant.h"

namespace zz::companions {

inline const QString kProgressWindowProgId = QStringLiteral("VoRozudaze.ProgressWindow");

class IProgressWindow : public automation::Object {
public:
    // Shows the window; the import passes 2000, 2000 (a position in twips).
    virtual std::int16_t ShowProgress(std::int16_t a, std::int16_t b) = 0;
    // 0..100 is the percentage done; 101 ends: FinishProcess(true) is raised and the window closes.
    virtual std::int16_t SetProgress(std::int16_t value) = 0;

    // Our addition to the contract: what the run is reading, for the user to
    // see (the file's path and the lines read so far, updated as it goes). A
    // window that shows no such detail ignores it.
    virtual void SetProgressDetail(const QString& file, std::int64_t linesRead) {
        (void)file;
        (void)linesRead;
    }

    automation::Event<automation::VBool> FinishProcess; // bSuccess
    automation::Event<> StopProcess;
};

} // namespace zz::companions
