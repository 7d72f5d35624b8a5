// The data table viewer: shows every record of the selected data source. One
// viewer is kept until it reports that the user closed it; the window's
// unload leaves it open.
#include <QComboBox>

#include "platform/automation/registry.h"
#include "platform/automation/skip.h"
#include "platform/dao/dao.h"
#include "window/frmMapping.h"

namespace zz::window {

using automation::SkipOnError;

namespace {

// "select * from [name]". SQLite's bracket quoting has no escape for "]", so a
// name holding one (which the import's name rule never lets in, but a table
// put into the file by other means may carry) is quoted the standard way
// instead and cannot end the identifier early.
QString TableQuery(const QString& name) {
    if (name.contains(u']')) return QStringLiteral("select * from ") + dao::QuoteIdentifier(name);
    return QStringLiteral("select * from [") + name + u']';
}

} // namespace

void frmMapping::cmdShowData_Click() {
    Ref self{this};
    SkipOnError skip("cmdShowData_Click");
    QString name;
    skip([&] { name = Ctl(cboDataSource).currentText(); });
    if (name.isEmpty()) return;
    const QString query = TableQuery(name);
    skip([&] { ShowDataTable(m_strDatabasePath, query, 2, QString()); });
}

// Hands the viewer the database, the query and its presentation, in this
// order, also when the viewer is already open. nKind is always sent as 2.
void frmMapping::ShowDataTable(const QString& strDatabasePath, const QString& strQuery, std::int16_t nKind,
                               const QString& strText) {
    Ref self{this};
    SkipOnError skip("ShowDataTable");
    if (!m_objMappingDBView) {
        skip([&] {
            m_objMappingDBView = automation::CreateObject<IDataTableView>(companions::kDataTableViewProgId);
            m_dbViewEvents = m_objMappingDBView->CloseMe.Connect([this] { m_objMappingDBView_CloseMe(); });
        });
    }
    const QString connection =
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=") + strDatabasePath;
    nKind = 2;
    skip([&] { Need(m_objMappingDBView).SetTableCaption(QStringLiteral("Mapping Datasource")); });
    skip([&] { Need(m_objMappingDBView).OpenTableQuery(connection, nKind, strQuery); });
    skip([&] { Need(m_objMappingDBView).SetTableSwitches(-1, -1, -1); });
    skip([&] { Need(m_objMappingDBView).SetTableMode(0); });
    skip([&] { Need(m_objMappingDBView).SetTableText(strText); });
    skip([&] { Need(m_objMappingDBView).ShowTable(0, 0); });
}

// The user closed the viewer: the next click opens a new one.
void frmMapping::m_objMappingDBView_CloseMe() {
    Ref self{this};
    SkipOnError skip("m_objMappingDBView_CloseMe");
    skip([&] {
        m_dbViewEvents.Disconnect();
        m_objMappingDBView.reset();
    });
}

} // namespace zz::window
