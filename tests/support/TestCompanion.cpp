// A scriptable stand-in for the companion process, for tests that need a real
// second process on the channel.
//
//   test_companion [--log FILE] [--reply FILE] [--lifetime-ms N] [--ready FILE]
//                  [--pid FILE] [--ignore-unload 1] [--late-first-ms N]
//                  [--echo-ack 1] [--die-after-request 1] [--die-after-reply 1]
//                  [--update FILE] [--update-every-ms N] [--update-once-after-ms N]
//                  [--late NAME=N]... [--start-delay-ms N] [--relaunch 1]
//                  [--answer-installer N] [--queue-replies 1] [--kit-features N]
//
// It opens the two sections by name, appends every new request it sees to the
// log (one line each, UTF-8), answers each menu request with the reply file's
// text once the handler's previous acknowledgement is through, and exits on
// the unload request or when its lifetime ends. Without --reply it never
// answers. --ready names a file it creates once the sections are open.
// --pid names a file it writes its process identifier into (in decimal), so
// that a test that did not start it itself can still end it by its handle.
// --ignore-unload 1 keeps it running after the unload request (it is still
// logged), for tests that need a companion to outlive several links.
//
// In the reply and update texts, %FILE% stands for the file name (the last
// part of the path) of the latest menu request, so that a test can tell whose
// menu it is shown. The misbehaviours a companion may show:
// --late-first-ms N  answers the first menu request N ms after it came;
// --late NAME=N      answers every menu request for a file named NAME N ms
//                    after it came (the option may be given for several);
// --start-delay-ms N sleeps N ms before it opens the sections, as a
//                    companion that is slow to start;
// --relaunch 1       starts a copy of itself (which takes the same options
//                    from the ".args" file) and exits at once, as a
//                    companion whose first process only hands over;
// --echo-ack 1       writes "ACK" into the receive section after every
//                    acknowledgement it sees, and never clears it;
// --echo-clear-ms N  with --echo-ack, clears each echo N ms after writing
//                    it, and carries on from there;
// --die-after-request 1  exits (code 4) on the first menu request;
// --die-after-reply 1    exits (code 5) once its first reply has been taken;
// --update FILE      after a first reply has been taken, writes this update
//                    every --update-every-ms N (0: whenever the section is
//                    clear), or once, --update-once-after-ms N later.
// --queue-replies 1  answers every menu request, in the order they came,
//                    each at its own time, instead of only the latest one.
// Run by an installer with --stop or --uninstall as its one argument, it
// answers at once with the exit code --answer-installer N of its ".args"
// file (1, "none was running", without one) and leaves a running copy as it
// is: a companion that answers 2 would not stop.
// A menu request that comes while one of its replies still waits unread in
// the receive section is logged as the line "OVERLAP": two requests were
// outstanding at once.
//
// --kit-features N makes it act on the sections as the companion kit does,
// saying N (CompanionFeature bits, protocol/CompanionState.h) of itself in
// the companion's state section: it reads the send section by the turn
// section's sequence word (a new value is a new text, even of the same
// text) wherever a current handler keeps it, reports the value it has read
// (seenSequence), and with CompanionFeatureNamesAnsweredRequest names the
// request each reply answers. With CompanionFeatureSignals it waits on the
// handler's SendWritten event and sets the ReplyWritten event of the
// conversation's process after each write of the receive section and the
// SendSeen event of the turn's holder after each new text. It logs after
// every command the line "HELD <heldFor> SERVED <conversation>", and with
// CompanionFeatureTakesSelection after every menu request the line
// "SELECTION <count> <omitted>" and one line "PATH <path>" for each path of
// the selection written for that request ("SELECTION none" without one).
//
// Started without arguments (as ShellExecuteExW starts the companion), it takes
// its options from a file beside its own executable, named like it with
// ".args" appended (RaVedozud.exe.args for a copy named RaVedozud.exe): one
// option per line, the option's name, one space, then its value up to the end
// of the line (so values may hold spaces). Blank lines are ignored.

#include "protocol/CompanionState.h"
#include "protocol/Protocol.h"
#include "protocol/SelectionSection.h"
#include "protocol/TurnSection.h"
#include "protocol/Wakeups.h"
#include "platform/Raii.h"
#include "platform/TextFile.h"
#include "platform/SharedSection.h"

#include <windows.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
std::wstring ReadTextOrEmpty(const std::wstring& path)
{
    std::wstring text;
    if (!ReadTextFile(path, text))
        return {};
    return text;
}

void AppendLine(const std::wstring& path, const std::wstring& line)
{
    if (path.empty())
        return;
    std::wstring text = line + L"\n";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
    std::vector<char> utf8(bytes);
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes,
                        nullptr, nullptr);
    const UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                                        nullptr));
    if (!file)
        return;
    DWORD written = 0;
    WriteFile(file.Get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

// The options of the ".args" file beside the executable, as name-value pairs.
std::vector<std::pair<std::wstring, std::wstring>> OptionsFromArgsFile()
{
    std::vector<std::pair<std::wstring, std::wstring>> options;
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::wstring text = ReadTextOrEmpty(std::wstring(exe) + L".args");
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        const size_t space = line.find(L' ');
        if (space != std::wstring::npos)
            options.emplace_back(line.substr(0, space), line.substr(space + 1));
        start = end + 1;
    }
    return options;
}

std::wstring FileNameOf(const std::wstring& request)
{
    const size_t start = request.find(L"<File>");
    const size_t end = request.find(L"</File>");
    if (start == std::wstring::npos || end == std::wstring::npos || end < start)
        return {};
    const std::wstring path = request.substr(start + 6, end - start - 6);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring WithFileName(std::wstring text, const std::wstring& fileName)
{
    const std::wstring marker = L"%FILE%";
    for (size_t at = text.find(marker); at != std::wstring::npos;
         at = text.find(marker, at + fileName.size()))
        text.replace(at, marker.size(), fileName);
    return text;
}

LONG ReadWord(const volatile LONG& word)
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&word), 0, 0);
}

// What the kit keeps beside the two sections, as --kit-features uses it.
class KitSide
{
  public:
    explicit KitSide(LONG kitFeatures)
        : features(kitFeatures), turns(TurnSectionName, TurnSectionBytes),
          state(CompanionStateSectionName, CompanionStateBytes),
          selection(SelectionSectionName, SelectionSectionBytes),
          sendWritten(CreateEventW(nullptr, FALSE, FALSE, SendWrittenEventName))
    {
        if (CompanionState* words = state.As<CompanionState>())
        {
            InterlockedExchange(&words->layout, CompanionStateLayout);
            InterlockedExchange(&words->features, features);
            InterlockedExchange(&words->answeredSequence, 0);
            InterlockedExchange(&words->processId, static_cast<LONG>(GetCurrentProcessId()));
        }
    }
    ~KitSide()
    {
        if (CompanionState* words = state.As<CompanionState>())
            InterlockedExchange(&words->processId, 0);
    }
    KitSide(const KitSide&) = delete;
    KitSide& operator=(const KitSide&) = delete;

    bool Has(LONG feature) const { return (features & feature) != 0; }

    // Reads the send section by the sequence word: false where no current
    // handler keeps it (the caller reads twice then); otherwise fresh says
    // whether a new text was taken, into text and sequence.
    bool ReadExact(const wchar_t* units, std::wstring& text, LONG& sequence, bool& fresh)
    {
        fresh = false;
        const TurnSection* words = turns.As<TurnSection>();
        if (words == nullptr || ReadWord(words->layout) != TurnSectionLayout)
            return false;
        const LONG before = ReadWord(words->sendSequence);
        if ((before & 1) != 0 || (taken && before == lastTaken))
            return true;
        size_t length = 0;
        while (length < SendUnits && units[length] != L'\0')
            ++length;
        std::wstring copy(units, length);
        if (ReadWord(words->sendSequence) != before)
            return true;
        text = std::move(copy);
        sequence = before;
        lastTaken = before;
        taken = true;
        fresh = true;
        if (CompanionState* own = state.As<CompanionState>())
            InterlockedExchange(&own->seenSequence, before);
        if (Has(CompanionFeatureSignals))
            Signal(SendSeenEventPrefix, ReadWord(words->core.holderProcessId));
        return true;
    }

    void BeforeReply(LONG answered)
    {
        if (CompanionState* words = state.As<CompanionState>())
            InterlockedExchange(&words->answeredSequence,
                                Has(CompanionFeatureNamesAnsweredRequest) ? answered : 0);
    }

    // After a write of the receive section: the conversation's process
    // looks at once.
    void Written()
    {
        const TurnSection* words = turns.As<TurnSection>();
        if (words != nullptr && Has(CompanionFeatureSignals))
            Signal(ReplyWrittenEventPrefix, ReadWord(words->conversationProcessId));
    }

    void Wait(DWORD ms)
    {
        if (Has(CompanionFeatureSignals) && sendWritten)
            WaitForSingleObject(sendWritten.Get(), ms);
        else
            Sleep(ms);
    }

    std::wstring HeldLine() const
    {
        const TurnSection* words = turns.As<TurnSection>();
        if (words == nullptr)
            return L"HELD none";
        return L"HELD " + std::to_wstring(ReadWord(words->heldFor)) + L" SERVED " +
               std::to_wstring(ReadWord(words->core.conversation));
    }

    // The selection written for the conversation the send section's menu
    // request started, as log lines.
    std::vector<std::wstring> SelectionLines() const
    {
        const TurnSection* words = turns.As<TurnSection>();
        const auto* header = selection.As<SelectionHeader>();
        if (words == nullptr || header == nullptr)
            return {L"SELECTION none"};
        const LONG conversation = ReadWord(words->core.conversation);
        if (conversation == 0 || ReadWord(header->conversation) != conversation ||
            ReadWord(header->layout) != SelectionLayout)
            return {L"SELECTION none"};
        std::vector<std::wstring> lines = {L"SELECTION " +
                                           std::to_wstring(ReadWord(header->count)) + L" " +
                                           std::to_wstring(ReadWord(header->omitted))};
        const wchar_t* text = reinterpret_cast<const wchar_t*>(header + 1);
        const size_t units = static_cast<size_t>(ReadWord(header->units));
        for (size_t at = 0; at < units && at < SelectionTextUnits;)
        {
            const std::wstring path(text + at);
            lines.push_back(L"PATH " + path);
            at += path.size() + 1;
        }
        if (ReadWord(header->conversation) != conversation)
            return {L"SELECTION torn"};
        return lines;
    }

  private:
    static void Signal(const wchar_t* prefix, LONG processId)
    {
        if (processId == 0)
            return;
        wchar_t name[WakeupNameUnits];
        WakeupEventName(prefix, static_cast<DWORD>(processId), name);
        const UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, name));
        if (event)
            SetEvent(event.Get());
    }

    const LONG features;
    SharedSection turns;
    SharedSection state;
    SharedSection selection;
    UniqueHandle sendWritten;
    bool taken = false;
    LONG lastTaken = 0;
};

struct PendingReply
{
    std::wstring fileName;
    ULONGLONG dueAt = 0;
    LONG sequence = 0;
};

struct Options
{
    std::wstring logPath, replyPath, readyPath, pidPath, updatePath;
    DWORD lifetimeMs = 60000;
    bool ignoreUnload = false;
    DWORD lateFirstMs = 0;
    bool echoAck = false;
    long echoClearMs = -1;
    bool dieAfterRequest = false;
    bool dieAfterReply = false;
    long updateEveryMs = -1;
    long updateOnceAfterMs = -1;
    std::vector<std::pair<std::wstring, DWORD>> lateFiles;
    DWORD startDelayMs = 0;
    bool relaunch = false;
    bool queueReplies = false;
    long kitFeatures = -1;
};

Options ParseOptions(const std::vector<std::pair<std::wstring, std::wstring>>& pairs)
{
    Options options;
    for (const auto& [option, value] : pairs)
    {
        const long number = _wtol(value.c_str());
        if (option == L"--log")
            options.logPath = value;
        else if (option == L"--reply")
            options.replyPath = value;
        else if (option == L"--ready")
            options.readyPath = value;
        else if (option == L"--pid")
            options.pidPath = value;
        else if (option == L"--update")
            options.updatePath = value;
        else if (option == L"--ignore-unload")
            options.ignoreUnload = value == L"1";
        else if (option == L"--lifetime-ms")
            options.lifetimeMs = static_cast<DWORD>(number);
        else if (option == L"--late-first-ms")
            options.lateFirstMs = static_cast<DWORD>(number);
        else if (option == L"--echo-ack")
            options.echoAck = value == L"1";
        else if (option == L"--echo-clear-ms")
            options.echoClearMs = number;
        else if (option == L"--die-after-request")
            options.dieAfterRequest = value == L"1";
        else if (option == L"--die-after-reply")
            options.dieAfterReply = value == L"1";
        else if (option == L"--update-every-ms")
            options.updateEveryMs = number;
        else if (option == L"--update-once-after-ms")
            options.updateOnceAfterMs = number;
        else if (option == L"--late" && value.find(L'=') != std::wstring::npos)
            options.lateFiles.emplace_back(
                value.substr(0, value.find(L'=')),
                static_cast<DWORD>(_wtol(value.c_str() + value.find(L'=') + 1)));
        else if (option == L"--start-delay-ms")
            options.startDelayMs = static_cast<DWORD>(number);
        else if (option == L"--relaunch")
            options.relaunch = value == L"1";
        else if (option == L"--queue-replies")
            options.queueReplies = value == L"1";
        else if (option == L"--kit-features")
            options.kitFeatures = number;
    }
    return options;
}

void Write(wchar_t* section, const std::wstring& text)
{
    // Everything but the terminating zero first: the closing tag, the text's
    // last part, is in place before the handler can see the text end.
    size_t i = 0;
    for (; i < text.size() && i < ReceiveUnits; ++i)
        section[i] = text[i];
    if (i < ReceiveUnits)
        section[i] = L'\0';
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 &&
        (std::wstring(argv[1]) == L"--stop" || std::wstring(argv[1]) == L"--uninstall"))
    {
        int answer = 1;
        for (const auto& [option, value] : OptionsFromArgsFile())
            if (option == L"--answer-installer")
                answer = _wtoi(value.c_str());
        return answer;
    }
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    for (int i = 1; i + 1 < argc; i += 2)
        pairs.emplace_back(argv[i], argv[i + 1]);
    const bool relaunched = argc == 3 && std::wstring(argv[1]) == L"--relaunched";
    if (argc <= 1 || relaunched)
        pairs = OptionsFromArgsFile();
    Options options = ParseOptions(pairs);
    if (options.relaunch && !relaunched)
    {
        wchar_t exe[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(exe) + L"\" --relaunched 1";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return 3;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return 0;
    }

    if (!options.pidPath.empty())
        AppendLine(options.pidPath, std::to_wstring(GetCurrentProcessId()));
    const std::wstring reply =
        options.replyPath.empty() ? std::wstring() : ReadTextOrEmpty(options.replyPath);
    const std::wstring update =
        options.updatePath.empty() ? std::wstring() : ReadTextOrEmpty(options.updatePath);

    Sleep(options.startDelayMs);
    const SharedSection sendSection(SendSectionName, SendSectionBytes);
    const SharedSection receiveSection(ReceiveSectionName, ReceiveSectionBytes);
    if (!sendSection || !receiveSection)
        return 2;
    std::unique_ptr<KitSide> kit;
    if (options.kitFeatures >= 0)
        kit = std::make_unique<KitSide>(static_cast<LONG>(options.kitFeatures));
    if (!options.readyPath.empty())
        AppendLine(options.readyPath, L"ready");

    const wchar_t* request = sendSection.As<wchar_t>();
    wchar_t* answer = receiveSection.As<wchar_t>();
    std::wstring last;
    std::wstring fileName;
    std::deque<PendingReply> pending;
    bool firstRequest = true;
    // What we wrote last and whether the handler has yet to take it.
    bool awaitingTake = false;
    bool lastWasFirstReply = false;
    bool echoing = false;
    ULONGLONG echoClearAt = 0;
    bool updating = false;
    ULONGLONG updateDueAt = 0;
    const ULONGLONG deadline = GetTickCount64() + options.lifetimeMs;
    while (GetTickCount64() < deadline)
    {
        const ULONGLONG now = GetTickCount64();
        // The handler takes what we wrote by clearing the section (its
        // acknowledgement, or a reply it found there from an earlier request).
        if (awaitingTake && answer[0] == L'\0')
        {
            awaitingTake = false;
            if (lastWasFirstReply)
            {
                if (options.dieAfterReply)
                    return 5;
                if (!update.empty())
                {
                    updating = true;
                    updateDueAt =
                        now + (options.updateOnceAfterMs >= 0
                                   ? options.updateOnceAfterMs
                                   : (options.updateEveryMs > 0 ? options.updateEveryMs : 0));
                }
            }
            if (options.echoAck)
            {
                Write(answer, L"ACK");
                if (kit)
                    kit->Written();
                echoing = true;
                echoClearAt = now + static_cast<ULONGLONG>(options.echoClearMs);
            }
        }
        if (echoing && options.echoClearMs >= 0 && now >= echoClearAt)
        {
            answer[0] = L'\0';
            echoing = false;
        }

        auto readRequest = [&] {
            size_t length = 0;
            while (length < SendUnits && request[length] != L'\0')
                ++length;
            return std::wstring(request, length);
        };
        std::wstring text;
        LONG sequence = 0;
        bool fresh = false;
        if (!kit || !kit->ReadExact(request, text, sequence, fresh))
        {
            text = readRequest();
            // The handler writes the section unit by unit while we poll it,
            // as the reference companion knows: a text that has changed
            // counts only once a second look, a moment later, finds the
            // same, so that a half written one ("A" of "ACK" over the old
            // request) is never taken.
            if (text != last)
            {
                Sleep(1);
                if (readRequest() != text)
                    continue;
            }
            fresh = text != last;
        }
        if (fresh)
        {
            last = text;
            const bool menuRequest = text.find(L"<Command>GetMenu</Command>") != std::wstring::npos;
            const bool unload = text.find(L"<Command>Unload</Command>") != std::wstring::npos;
            if (text != L"ACK")
                AppendLine(options.logPath, text);
            if (kit && text != L"ACK" && !menuRequest && !unload)
                AppendLine(options.logPath, kit->HeldLine());
            if (unload && !options.ignoreUnload)
                return 0;
            if (menuRequest)
            {
                if (awaitingTake && answer[0] != L'\0' && !echoing)
                    AppendLine(options.logPath, L"OVERLAP");
                if (kit && kit->Has(CompanionFeatureTakesSelection))
                    for (const std::wstring& line : kit->SelectionLines())
                        AppendLine(options.logPath, line);
                if (options.dieAfterRequest)
                    return 4;
                fileName = FileNameOf(text);
                updating = false;
                if (!reply.empty())
                {
                    PendingReply next{fileName, now + (firstRequest ? options.lateFirstMs : 0),
                                      sequence};
                    for (const auto& [name, lateMs] : options.lateFiles)
                        if (name == fileName)
                            next.dueAt = now + lateMs;
                    if (!options.queueReplies)
                        pending.clear();
                    pending.push_back(next);
                }
                firstRequest = false;
            }
        }

        // The receive section is ours to write only while it is clear.
        if (!echoing && !awaitingTake && answer[0] == L'\0')
        {
            if (!pending.empty() && now >= pending.front().dueAt)
            {
                if (kit)
                    kit->BeforeReply(pending.front().sequence);
                Write(answer, WithFileName(reply, pending.front().fileName));
                if (kit)
                    kit->Written();
                pending.pop_front();
                awaitingTake = true;
                lastWasFirstReply = true;
            }
            else if (updating && now >= updateDueAt)
            {
                if (kit)
                    kit->BeforeReply(0);
                Write(answer, WithFileName(update, fileName));
                if (kit)
                    kit->Written();
                awaitingTake = true;
                lastWasFirstReply = false;
                if (options.updateOnceAfterMs >= 0)
                    updating = false;
                else
                    updateDueAt = now + (options.updateEveryMs > 0 ? options.updateEveryMs : 0);
            }
        }
        const DWORD lookMs = updating && options.updateEveryMs == 0 ? 1 : 5;
        if (kit)
            kit->Wait(lookMs);
        else
            Sleep(lookMs);
    }
    return 1;
}
