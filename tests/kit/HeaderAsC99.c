/* The public header as a C99 program sees it, with every warning an error:
 * for the DLL's users (imported functions) and, in HeaderAsC99Static.c, for
 * the static library's. Each function is named once, so that a declaration
 * that does not parse or does not match its use fails here. */
#include <rivudezer_kit.h>

typedef struct
{
    uint32_t(RVKIT_CALL* version)(void);
    RvKitResult(RVKIT_CALL* create)(RvKitMenuCallback, RvKitCommandCallback, void*, RvKit**);
    RvKitResult(RVKIT_CALL* start)(RvKit*);
    RvKitResult(RVKIT_CALL* stop)(RvKit*, uint32_t);
    RvKitResult(RVKIT_CALL* destroy)(RvKit*);
    RvKitResult(RVKIT_CALL* setTitle)(RvKitMenu*, const wchar_t*);
    RvKitEntry(RVKIT_CALL* addItem)(RvKitMenu*, RvKitEntry, const wchar_t*, int32_t);
    RvKitEntry(RVKIT_CALL* addSubmenu)(RvKitMenu*, RvKitEntry, const wchar_t*);
    RvKitEntry(RVKIT_CALL* addSeparator)(RvKitMenu*, RvKitEntry);
    RvKitResult(RVKIT_CALL* answerBusy)(RvKitMenu*);
    RvKitResult(RVKIT_CALL* answerError)(RvKitMenu*, const wchar_t*);
    RvKitResult(RVKIT_CALL* update)(RvKit*, RvKitEntry, const wchar_t*, int32_t);
    int32_t(RVKIT_CALL* handleCommandLine)(const wchar_t*, int32_t*);
    RvKitResult(RVKIT_CALL* claimInstance)(RvKit*);
    int32_t(RVKIT_CALL* waitForStopRequest)(RvKit*, uint32_t);
    void*(RVKIT_CALL* stopRequestHandle)(RvKit*);
    RvKitResult(RVKIT_CALL* statistics)(RvKit*, RvKitStatistics*);
    RvKitResult(RVKIT_CALL* setEventCallback)(RvKit*, RvKitEventCallback);
} KitCalls;

const KitCalls* HeaderCalls(void);
const KitCalls* HeaderCalls(void)
{
    static const KitCalls calls = {RvKitVersion,
                                   RvKitCreate,
                                   RvKitStart,
                                   RvKitStop,
                                   RvKitDestroy,
                                   RvKitMenuSetTitle,
                                   RvKitMenuAddItem,
                                   RvKitMenuAddSubmenu,
                                   RvKitMenuAddSeparator,
                                   RvKitMenuAnswerBusy,
                                   RvKitMenuAnswerError,
                                   RvKitUpdateEntry,
                                   RvKitHandleCommandLine,
                                   RvKitClaimInstance,
                                   RvKitWaitForStopRequest,
                                   RvKitStopRequestHandle,
                                   RvKitGetStatistics,
                                   RvKitSetEventCallback};
    return &calls;
}
