/*
 * Builds the settings a server runs with: for most values the command line wins, then the
 * configuration file, then a default. The password files are read after that, and the first one
 * that fails ends the load with the fault filled in and no settings returned. The identity is
 * carried here as file names; LoadRunIdentity loads it from them in a separate step.
 */
#include "tools/ServerRunSettings.h"

#include "server/ServerConfigFile.h"
#include "tools/ProgramSupport.h"

namespace parlavox {

namespace {

// On failure `password` keeps its old value and the fault gets the reader's message, to which a
// caller may append the setting that named the file.
bool ReadPassword(const std::string& file, std::string& password, ServerSettingsFault& fault)
{
    const Result<std::string> read = ReadPasswordFile(file);
    if (!read) {
        fault.exitCode = 2;
        fault.text = "Cannot read the password file " + read.GetFailure().message;
        return false;
    }
    password = *read;
    return true;
}

} // namespace

std::optional<ServerRunSettings> LoadServerRunSettings(const ServerCommandLine& commandLine,
                                                       const char* environmentPassword,
                                                       const std::string& defaultName,
                                                       ServerSettingsFault& fault)
{
    ServerConfig config;
    if (commandLine.configFile) {
        std::string error;
        auto read = ReadServerConfigFile(*commandLine.configFile, error);
        if (!read) {
            fault.exitCode = 2;
            fault.text = error;
            return std::nullopt;
        }
        config = std::move(*read);
    }

    ServerRunSettings run;
    run.name = commandLine.name.value_or(config.name.value_or(defaultName));
    // The inner value_or takes the file's value or the default, the outer one lets the command
    // line win. With 12000 in the file and no port on the command line the result is 12000; with
    // neither, run.hostPort still holds its initial 10300.
    run.hostPort = commandLine.hostPort.value_or(config.hostPort.value_or(run.hostPort));
    run.soundPort = commandLine.soundPort.value_or(config.soundPort.value_or(run.soundPort));
    run.bindAddress = commandLine.bindAddress.value_or(config.bindAddress.value_or(""));
    run.logFile = commandLine.logFile.value_or(config.logFile.value_or(""));
    run.relayThreads = commandLine.relayThreads.value_or(config.relayThreads.value_or(0));
    run.settings.maxUsers = commandLine.maxUsers.value_or(config.maxUsers.value_or(0));
    run.settings.welcome = config.welcome.value_or("");
    run.settings.showAllUsers = config.showAllUsers.value_or(true);
    run.settings.hideAddresses = config.hideAddresses.value_or(false);
    run.channelHistory = config.channelHistory.value_or(ChannelHistoryMode::Memory);

    // One source is picked, without falling back: a file on the command line hides the one in the
    // configuration, and either hides the environment's password, even when reading the file
    // fails.
    const std::optional<std::string> passwordFile =
        commandLine.passwordFile ? commandLine.passwordFile : config.passwordFile;
    if (passwordFile) {
        if (!ReadPassword(*passwordFile, run.password, fault))
            return std::nullopt;
    } else if (environmentPassword != nullptr) {
        run.password = environmentPassword;
    }
    if (config.adminPasswordFile &&
        !ReadPassword(*config.adminPasswordFile, run.settings.adminPassword, fault)) {
        // The suffix tells this failure from that of the server password's file, which carries
        // none.
        fault.text += " (admin-password-file)";
        return std::nullopt;
    }
    run.settings.bans = config.bans;
    run.settings.requireEncryption = config.requireEncryption.value_or(false);
    run.identityFiles.certificateFile = config.certificateFile.value_or("");
    run.identityFiles.keyFile = config.keyFile.value_or("");
    for (const ConfigChannel& channel : config.channels) {
        PermanentChannel permanent{channel.path, channel.topic, {}};
        // A channel without a password file is no fault; its password stays empty.
        if (!channel.passwordFile.empty() && !ReadPassword(channel.passwordFile, permanent.password, fault)) {
            fault.text += " (channel " + channel.path + ")";
            return std::nullopt;
        }
        run.settings.channels.push_back(std::move(permanent));
    }
    return run;
}

Result<std::shared_ptr<const CServerIdentity>> LoadRunIdentity(const ServerIdentityFiles& files)
{
    // Fails here only when all three are empty. A certificate without a key, or the reverse, still
    // goes to LoadServerIdentity.
    if (files.certificateFile.empty() && files.keyFile.empty() && files.generatedFolder.empty())
        return Failure{"no state folder for the server's key: set STATE_DIRECTORY or HOME"};
    Result<CServerIdentity> identity = LoadServerIdentity(files);
    if (!identity)
        return identity.GetFailure();
    return std::make_shared<const CServerIdentity>(std::move(*identity));
}

} // namespace parlavox
