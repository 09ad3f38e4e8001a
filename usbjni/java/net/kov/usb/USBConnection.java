package net.kov.usb;

import java.io.IOException;

/**
 * A channel to a handheld attached over USB, through the desktop device
 * manager. The natives live in the library "KOVUsbJni", which the program
 * loads (System.loadLibrary) before it uses this class.
 */
public class USBConnection {
    /** The library's handle of the open channel; 0 when none. */
    private int _channelPtr;
    /** The library's handle of the channel's event sink; 0 when none. */
    private int _eventPtr;

    /** The PINs of the attached handhelds (0 for one without a PIN). */
    public static native int[] getAttachedDevices() throws IOException;

    private native boolean openChannelImpl(String channelName, int pin, AuthThread authThread)
            throws IOException;

    private native void closeChannelImpl();

    private native void sendPacketImpl(byte[] data, int offset, int length) throws IOException;

    private native int receivePacketImpl(byte[] buffer) throws IOException;

    /**
     * Opens the channel channelName on the handheld with this PIN (0: the
     * first one); the listener answers its password challenges.
     */
    public boolean open(String channelName, int pin, USBConnectionListener listener) throws IOException {
        return openChannelImpl(channelName, pin, new AuthThread(this, listener));
    }

    public void close() {
        closeChannelImpl();
    }

    public void send(byte[] data, int offset, int length) throws IOException {
        sendPacketImpl(data, offset, length);
    }

    /** One packet into buffer; its length, or 0 when none came in time. */
    public int receive(byte[] buffer) throws IOException {
        return receivePacketImpl(buffer);
    }

    /** Passes the handheld's password challenges to the listener. */
    public static class AuthThread extends Thread {
        private final USBConnection _parent;
        private final USBConnectionListener _listener;

        public AuthThread(USBConnection parent, USBConnectionListener listener) {
            super("USBConnection authentication");
            _parent = parent;
            _listener = listener;
            // It waits for challenges for a while after the open; that wait
            // does not keep the program alive.
            setDaemon(true);
        }

        @Override
        public native void run();
    }
}
