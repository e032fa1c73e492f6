#pragma once

// The companion's side of the two shared-memory sections, for tests that play
// the companion from inside the test process. It opens the sections by name,
// exactly as another process would.

#include "platform/SharedSection.h"

#include <functional>
#include <string>

class PeerSections
{
  public:
    PeerSections();

    // The send section's text (at most 1280 units).
    std::wstring Request() const;
    const wchar_t* SendUnits() const { return send.As<wchar_t>(); }
    wchar_t* ReceiveUnits() const { return receive.As<wchar_t>(); }

    // Writes a reply the way a companion must: everything but the closing
    // tag first, the closing tag last, then the terminating zero.
    void WriteReply(const std::wstring& reply);
    void ClearReceive();
    void ClearSend();
    // Puts text into the send section as the handler's Send does (cut at
    // 1280 units, zeros after it).
    void WriteRequest(const std::wstring& text);

    // Polls every 5 ms until pred holds for the send text or timeoutMs pass.
    bool WaitForRequest(const std::function<bool(const std::wstring&)>& pred, DWORD timeoutMs);
    // Waits until the handler has acknowledged: "ACK" sent and the receive
    // section cleared.
    bool WaitForAck(DWORD timeoutMs);
    // The acknowledgement complete: "ACK" sent and every unit of the receive
    // section zero.
    bool IsAcknowledged() const;

  private:
    SharedSection send;
    SharedSection receive;
};
