// The main window's Help commands and the Preferences placeholder sheet.
#include "app/HelpLocations.h"
#include "app/MainCommands.h"
#include "app/MainController.h"

#include "common/Prompt.h"
#include "gui/AboutBox.h"
#include "gui/IpAddressesDlg.h"
#include "gui/IpAdvisor.h"
#include "gui/QtText.h"
#include "gui/dialogex/DialogEx.h"
#include "settings/HotKey.h"
#include "settings/SettingsFile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace parlavox {

void CMainCommands::Preferences()
{
    // The push-to-talk combination is not listened for while the sheet is open, so that the
    // General page can capture keys; the one read here is put back afterwards.
    HotKey hotKey;
    m_settings.GetHotKey(hotKey);
    const bool pushToTalk = m_controller.IsPushToTalk();
    m_controller.ApplyPushToTalk(false, hotKey);

    // The pages come with the preferences; until then the sheet is empty and changes nothing.
    QDialog sheet(&m_parent);
    sheet.setWindowTitle(QObject::tr("Preferences"));
    auto* layout = new QVBoxLayout(&sheet);
    layout->addWidget(new QTabWidget(&sheet));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &sheet);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &sheet, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &sheet, &QDialog::reject);
    layout->addWidget(buttons);
    sheet.exec();
    if (pushToTalk) {
        m_controller.ApplyPushToTalk(true, hotKey);
    }
}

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
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(ToQt(manual->string())))) {
        m_prompt.ShowMessage("No program could open the manual " + manual->string(), PromptIcon::Warning);
    }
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
    CAboutBox dialog(&m_parent);
    dialog.exec();
}

} // namespace parlavox
