/* The configuration words of RadioSetup, shared by the simulated radio and
 * the device's radio natives.
 *
 * The natives send RADIO_SETUP_REPORTS_OFF when their counted activity
 * begins and RADIO_SETUP_REPORTS_ON when it ends (the radio turns the voice
 * module's call-duration reports off and on), and RADIO_SETUP_APP_CONFIG
 * with the number of the application configuration word they want as the
 * argument. RadioSetup answers -1 to every word; the natives then fall back
 * to their own defaults. */
#ifndef TARNEL_NETWORK_RADIO_SETUP_H
#define TARNEL_NETWORK_RADIO_SETUP_H

#define RADIO_SETUP_REPORTS_ON 0x52530001u
#define RADIO_SETUP_REPORTS_OFF 0x52530002u
#define RADIO_SETUP_APP_CONFIG 0x52530003u

#endif
