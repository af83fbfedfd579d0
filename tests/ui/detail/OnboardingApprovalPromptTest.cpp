/*
 * Runs the approval prompt against a shell script in place of pkexec, so no password dialog
 * appears and no rights are needed. A test writes the script, opens a prompt with the fixture's
 * settings, lets the event loop turn until the prompt closes, then checks its message and the
 * calls the script logged. Script and log live in the fixture's temporary folder, so prompts
 * opened with one fixture add to the same log.
 */
#include "ui/detail/ApprovalPrompt.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace jm {
namespace {

// A stand-in for pkexec: a script that records its arguments and ends with a chosen status, after
// an optional pause.
struct PromptFixture {
    // Must stay the first member: the paths below are built from it during initialization, and it
    // is destroyed after them, which removes the folder.
    QTemporaryDir folder;
    // The space and the apostrophe are deliberate, since they break any command that is not quoted
    // properly. Nothing creates this bundle; only its path is used.
    std::string bundle = folder.path().toStdString() + "/Test's Joulemarks.app";
    std::string pkexec = folder.path().toStdString() + "/pkexec";
    std::string calls = folder.path().toStdString() + "/calls";

    void script(int status, double pause = 0)
    {
        // Appends one line per run, the first two arguments joined by a bar, and does so before
        // the pause, so a run is logged even while it is still going. Calling this again replaces
        // the script but keeps the log.
        std::ofstream file(pkexec);
        file << "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> '" << calls << "'\nsleep " << pause
             << "\nexit " << status << "\n";
        // Closing flushes the text and releases the file; Linux refuses to execute a file that is
        // still open for writing.
        file.close();
        ::chmod(pkexec.c_str(), 0755);
    }

    platform::DaemonService::Settings settings() const
    {
        platform::DaemonService::Settings settings;
        settings.bundlePath = bundle;
        settings.plistName = "com.velm.joulemarks.telemetry.plist";
        settings.pkexecPath = pkexec;
        return settings;
    }

    std::vector<std::string> recordedCalls() const
    {
        std::vector<std::string> lines;
        // If the script never ran there is no log, the stream fails to open and the list comes
        // back empty.
        std::ifstream file(calls);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }
};

// This user's name as the machine's own tool prints it.
std::string ownAccountName()
{
    QProcess id;
    id.start(QStringLiteral("id"), {QStringLiteral("-un")});
    id.waitForFinished(5000);
    // The tool ends its output with a newline, which would spoil the comparison, hence the trim.
    // If the tool cannot run, the result is empty.
    return id.readAllStandardOutput().trimmed().toStdString();
}

bool waitForEnd(ApprovalPrompt& prompt)
{
    // Waits up to 1000 turns of 5 ms, about five seconds. The wait has to run the event loop,
    // because a plain sleep would keep the news of the process's end from being delivered.
    for (int turn = 0; turn < 1000 && prompt.isOpen(); ++turn)
        QTest::qWait(5);
    return !prompt.isOpen();
}

TEST(ApprovalPrompt, RunsTheApprovalToolThroughPkexecAndSaysOnlyWhatNeedsSaying)
{
    struct Case {
        int status;
        // Empty means that the prompt must leave no message at all; otherwise the message has to
        // begin with this text.
        std::optional<std::string> messageStart;
    };
    std::vector<Case> cases {
        {0, std::nullopt}, // approved: "Check again" reads the new status
        {126, std::nullopt}, // the user dismissed the password dialog
        {127, "No administrator approval was given. If no password prompt appeared"},
        {1, "The approval could not be recorded."},
        {78, "This copy of Joulemarks cannot be approved"},
        {64, "The approval prompt ended before Joulemarks was approved."},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.status);
        // A new fixture for each status gives a new log, so exactly one recorded call can be
        // expected.
        PromptFixture fixture;
        fixture.script(entry.status);
        ApprovalPrompt prompt(fixture.settings());
        prompt.open();
        EXPECT_TRUE(prompt.isOpen());
        ASSERT_TRUE(waitForEnd(prompt));
        EXPECT_EQ(fixture.recordedCalls(),
            std::vector<std::string> {
                fixture.bundle + "/Contents/Library/HelperTools/JoulemarksApproval|grant"});
        if (!entry.messageStart) {
            EXPECT_EQ(prompt.message(), std::nullopt);
            continue;
        }
        ASSERT_TRUE(prompt.message());
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(prompt.message()->rfind(*entry.messageStart, 0), 0u) << *prompt.message();
    }
}

TEST(ApprovalPrompt, WithoutAnAgentItSaysHowToApproveFromATerminal)
{
    PromptFixture fixture;
    fixture.script(127);
    ApprovalPrompt prompt(fixture.settings());
    prompt.open();
    ASSERT_TRUE(waitForEnd(prompt));
    ASSERT_TRUE(prompt.message());
    EXPECT_NE(
        prompt.message()->find("approve you from a terminal instead:\n" + prompt.terminalCommand() + "\n"),
        std::string::npos);

    // The command, typed into a shell, names the tool and this user exactly, quote in the bundle's
    // name and all.
    ASSERT_EQ(prompt.terminalCommand().rfind("sudo ", 0), 0u) << prompt.terminalCommand();
    QProcess shell;
    // Puts printf in place of sudo, so the shell parses the command without running the tool.
    // printf repeats its format for each argument, giving one pair of brackets per word: a path
    // split at its space would show up as an extra pair.
    std::string echoed = "printf '[%s]' " + prompt.terminalCommand().substr(std::string("sudo ").size());
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(echoed)});
    ASSERT_TRUE(shell.waitForFinished(5000));
    EXPECT_EQ(shell.readAllStandardOutput().toStdString(),
        "[" + fixture.bundle + "/Contents/Library/HelperTools/JoulemarksApproval][grant][" + ownAccountName()
            + "]");
}

TEST(ApprovalPrompt, AMissingPkexecAndMissingSettingsAreSaidPlainly)
{
    PromptFixture fixture; // no script written: there is no pkexec to start
    ApprovalPrompt prompt(fixture.settings());
    prompt.open();
    ASSERT_TRUE(waitForEnd(prompt));
    ASSERT_TRUE(prompt.message());
    EXPECT_NE(prompt.message()->find("pkexec could not be started"), std::string::npos);

    ApprovalPrompt homeless(std::nullopt);
    // The spy has to be connected before open(), because without settings the signal comes during
    // that call; no event loop runs before the count is checked.
    QSignalSpy changed(&homeless, &ApprovalPrompt::changed);
    homeless.open();
    EXPECT_FALSE(homeless.isOpen());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(homeless.message());
}

TEST(ApprovalPrompt, OnePromptAtATimeAndNoneAfterThePromptObjectIsGone)
{
    PromptFixture fixture;
    // The 0.3 s pause keeps the first prompt open while the second open() arrives, which must not
    // start another run.
    fixture.script(0, 0.3);
    {
        ApprovalPrompt prompt(fixture.settings());
        prompt.open();
        prompt.open();
        ASSERT_TRUE(waitForEnd(prompt));
        EXPECT_EQ(fixture.recordedCalls().size(), 1u);
    }
    {
        // The prompt's end arrives after its object has gone, and is dropped.
        auto prompt = std::make_unique<ApprovalPrompt>(fixture.settings());
        prompt->open();
        prompt.reset();
        // Twice the script's pause, so the run can log itself and end while events are still
        // delivered. The expected two calls are one from the block above and one from here.
        QTest::qWait(600);
        EXPECT_EQ(fixture.recordedCalls().size(), 2u);
    }
}

} // namespace
} // namespace jm
