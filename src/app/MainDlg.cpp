#include "app/MainDlg.h"

#include "gui/Pictures.h"
#include "gui/ProgramTitle.h"

namespace parlavox {

CMainDlg::CMainDlg(QWidget* parent) : CDialogEx(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowIcon(ProgramIcon());
    BuildControls();
    RegisterCommands();
    BuildMenus();
    setWindowTitle(QString::fromLatin1(kProgramTitle));
}

CMainDlg::~CMainDlg() = default;

CommandContext CMainDlg::GetCommandContext() const
{
    return {};
}

} // namespace parlavox
