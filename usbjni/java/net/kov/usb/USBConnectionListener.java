package net.kov.usb;

/** Answers a handheld's password challenges for a USBConnection. */
public interface USBConnectionListener {
    /**
     * The 20-byte answer to the handheld's challenge, or null to give none
     * (the channel is then not opened).
     */
    byte[] getPasswordHash(int challenge);
}
