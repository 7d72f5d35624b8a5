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

    automation::Event<automation::VBool> FinishProcess; // bSuccess
    automation::Event<> StopProcess;
};

} // namespace zz::companions
