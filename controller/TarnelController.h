/* TarnelController: lets another program drive a running tarnel simulator.
 *
 * The library connects to the simulator's command slot by session name (the
 * simulator's remote-control "id"), sends command texts to it, and reads the
 * replies and notices the simulator writes back to a reply slot of the
 * library's own. The slots are local datagram sockets in the user's private
 * runtime folder, so only the same user's programs can reach a simulator.
 *
 * One connection per process; calls are made from one thread at a time.
 * Order: SetTimeout (optional), Connect, any number of SendCommand /
 * HasResponse / GetResponse, Disconnect. The reply slot is created by the
 * first HasResponse or GetResponse after Connect, which also tells the
 * simulator to write there ("Listen"); call HasResponse once before sending a
 * command whose replies you want.
 *
 * A message is at most 1024 bytes with its terminating NUL, so a command may
 * have at most 1023 characters; a longer one is refused, never cut.
 * Failures set the last error text (TarnelGetLastError); successes leave it.
 */
#ifndef TARNEL_CONTROLLER_H
#define TARNEL_CONTROLLER_H

#define TARNEL_CONTROLLER_API __attribute__((visibility("default")))

#ifdef __cplusplus
#include <string>

namespace tarnel::controller {

// Seconds that Connect keeps trying (two attempts a second); 0 or less means
// a single attempt. Default 10.
TARNEL_CONTROLLER_API void SetTimeout(int seconds);
// Opens the simulator's command slot for `sessionName`. True at once when
// already connected (whatever the name).
TARNEL_CONTROLLER_API bool Connect(const std::string& sessionName);
TARNEL_CONTROLLER_API void Disconnect();
TARNEL_CONTROLLER_API bool SendCommand(const std::string& text);
// Waits for the next reply or notice and stores its text in `reply`.
TARNEL_CONTROLLER_API bool GetResponse(std::string& reply);
// True when a reply waits (or when asking failed, so that GetResponse reports it).
TARNEL_CONTROLLER_API bool HasResponse();

} // namespace tarnel::controller

extern "C" {
#endif

TARNEL_CONTROLLER_API void TarnelSetTimeout(int seconds);
TARNEL_CONTROLLER_API int TarnelConnect(const char* sessionName);
TARNEL_CONTROLLER_API void TarnelDisconnect(void);
TARNEL_CONTROLLER_API int TarnelSendCommand(const char* text);
/* printf-style formatting, then TarnelSendCommand. */
TARNEL_CONTROLLER_API int TarnelSendFormattedCommand(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
/* Copies the reply, cut to 127 characters, and a NUL into `buffer`, which
 * must hold 128 bytes; the buffer is untouched on failure. */
TARNEL_CONTROLLER_API int TarnelGetResponse(char* buffer);
TARNEL_CONTROLLER_API int TarnelHasResponse(void);
/* Text of the most recent failure; valid until the next failure. */
TARNEL_CONTROLLER_API const char* TarnelGetLastError(void);

#ifdef __cplusplus
}
#endif

#endif
