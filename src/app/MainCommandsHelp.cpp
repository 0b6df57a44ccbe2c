// The main window's Help commands.
#include "app/HelpLocations.h"
#include "app/MainCommands.h"
#include "app/MainController.h"

#include "common/Prompt.h"
#include "gui/AboutBox.h"
#include "gui/IpAddressesDlg.h"
#include "gui/IpAdvisor.h"
#include "gui/ManualWindow.h"
#include "gui/QtText.h"
#include "gui/frame/CommandWindow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

namespace parlavox {

void CMainCommands::Manual()
{
    const std::optional<std::filesystem::path> manual =
        FindManual(QCoreApplication::applicationDirPath().toStdString());
    if (!manual.has_value()) {
        m_prompt.ShowMessage("The manual (manual/" + std::string(kManualFileName) +
                                 ") is not installed beside the program.",
                             PromptIcon::Warning);
        return;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(ToQt(manual->string())))) {
        return;
    }
    // No program takes it: the manual in a window of our own, one at a time.
    if (!m_manualWindow) {
        m_manualWindow = new CManualWindow(*manual, &m_parent); // the main window owns it
        m_manualWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_manualWindow->show();
    m_manualWindow->raise();
    m_manualWindow->activateWindow();
}

void CMainCommands::Website()
{
    const std::string address = GetWebsiteAddress();
    if (address.empty()) {
        return;
    }
    if (!QDesktopServices::openUrl(QUrl(ToQt(address)))) {
        m_prompt.ShowMessage("No program could open " + address, PromptIcon::Warning);
    }
}

void CMainCommands::WhatIsMyIpAddress()
{
    std::string advice = BuildAdviceText(EnumerateLocalAddresses());
    // While hosting opens the ports on the router: whether it holds them, and the address
    // others reach the server at.
    if (const std::optional<PortMapReport>& portMap = m_controller.GetPortMap().GetReport()) {
        advice += portMap->AdviceText();
    }
    CIpAddressesDlg dialog(advice, &m_parent);
    dialog.exec();
}

void CMainCommands::About()
{
    const Result<std::string> key = m_controller.GetHostingFingerprint();
    CAboutBox dialog(key ? *key : key.GetFailure().message, &m_parent);
    dialog.exec();
}

} // namespace parlavox
