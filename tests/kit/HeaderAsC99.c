/* The public header as a C99 program sees it, with every warning an error:
 * for the DLL's users (imported functions) and, in HeaderAsC99Static.c, for
 * the static library's. Each function is named once with the signature it
 * is documented with, so that a declaration that does not parse or does not
 * match fails here; the creation macro and the options' initialiser are
 * used as the header shows them. */
#include <rivudezer_kit.h>

typedef struct
{
    uint32_t(RVKIT_CALL* version)(void);
    const wchar_t*(RVKIT_CALL* resultText)(RvKitResult);
    RvKitResult(RVKIT_CALL* lastError)(RvKitResult*, uint32_t*);
    RvKitResult(RVKIT_CALL* create)(uint32_t, const RvKitOptions*, RvKit**);
    RvKitResult(RVKIT_CALL* start)(RvKit*);
    RvKitResult(RVKIT_CALL* stop)(RvKit*, uint32_t);
    RvKitResult(RVKIT_CALL* destroy)(RvKit*);
    RvKitResult(RVKIT_CALL* path)(const RvKitRequest*, const wchar_t**);
    RvKitResult(RVKIT_CALL* origin)(const RvKitRequest*, uint32_t*);
    RvKitResult(RVKIT_CALL* timeLeft)(const RvKitRequest*, uint32_t*);
    RvKitResult(RVKIT_CALL* selectionCount)(const RvKitRequest*, uint32_t*, uint32_t*);
    RvKitResult(RVKIT_CALL* selectedPath)(const RvKitRequest*, uint32_t, const wchar_t**);
    RvKitResult(RVKIT_CALL* menuTag)(const RvKitRequest*, uintptr_t*);
    RvKitResult(RVKIT_CALL* setTag)(RvKitMenu*, uintptr_t);
    RvKitResult(RVKIT_CALL* setTitle)(RvKitMenu*, const wchar_t*);
    RvKitResult(RVKIT_CALL* addItem)(RvKitMenu*, RvKitEntry, const wchar_t*, uint32_t, uintptr_t,
                                     RvKitEntry*);
    RvKitResult(RVKIT_CALL* addSubmenu)(RvKitMenu*, RvKitEntry, const wchar_t*, uint32_t, uintptr_t,
                                        RvKitEntry*);
    RvKitResult(RVKIT_CALL* addSeparator)(RvKitMenu*, RvKitEntry);
    RvKitResult(RVKIT_CALL* setIcon)(RvKitMenu*, RvKitEntry, const wchar_t*, int32_t);
    RvKitResult(RVKIT_CALL* answerBusy)(RvKitMenu*);
    RvKitResult(RVKIT_CALL* answerError)(RvKitMenu*, const wchar_t*);
    RvKitResult(RVKIT_CALL* commandTag)(const RvKitCommand*, uintptr_t*);
    RvKitResult(RVKIT_CALL* commandEntry)(const RvKitCommand*, RvKitEntry*);
    RvKitResult(RVKIT_CALL* commandRequest)(const RvKitCommand*, const RvKitRequest**);
    RvKitResult(RVKIT_CALL* update)(RvKit*, RvKitEntry, const wchar_t*, uint32_t, uint32_t);
    RvKitResult(RVKIT_CALL* handleCommandLine)(const wchar_t*, uint32_t*, uint32_t*);
    RvKitResult(RVKIT_CALL* claimInstance)(RvKit*);
    RvKitResult(RVKIT_CALL* waitForStopRequest)(RvKit*, uint32_t);
    RvKitResult(RVKIT_CALL* stopRequestHandle)(RvKit*, void**);
    RvKitResult(RVKIT_CALL* statistics)(RvKit*, RvKitStatistics*);
} KitCalls;

const KitCalls* HeaderCalls(void);
const KitCalls* HeaderCalls(void)
{
    static const KitCalls calls = {RvKitVersion,
                                   RvKitResultText,
                                   RvKitGetLastError,
                                   RvKitCreateVersioned,
                                   RvKitStart,
                                   RvKitStop,
                                   RvKitDestroy,
                                   RvKitRequestGetPath,
                                   RvKitRequestGetOrigin,
                                   RvKitRequestGetTimeLeft,
                                   RvKitRequestGetSelectionCount,
                                   RvKitRequestGetSelectedPath,
                                   RvKitRequestGetMenuTag,
                                   RvKitMenuSetTag,
                                   RvKitMenuSetTitle,
                                   RvKitMenuAddItem,
                                   RvKitMenuAddSubmenu,
                                   RvKitMenuAddSeparator,
                                   RvKitMenuSetIcon,
                                   RvKitMenuAnswerBusy,
                                   RvKitMenuAnswerError,
                                   RvKitCommandGetTag,
                                   RvKitCommandGetEntry,
                                   RvKitCommandGetRequest,
                                   RvKitUpdateEntry,
                                   RvKitHandleCommandLine,
                                   RvKitClaimInstance,
                                   RvKitWaitForStopRequest,
                                   RvKitGetStopRequestHandle,
                                   RvKitGetStatistics};
    return &calls;
}

RvKitResult CreateAsTheHeaderShows(RvKitMenuCallback onMenu, RvKit** kit);
RvKitResult CreateAsTheHeaderShows(RvKitMenuCallback onMenu, RvKit** kit)
{
    RvKitOptions options = {0};
    options.size = sizeof options;
    options.onMenu = onMenu;
    return RvKitCreate(&options, kit);
}
