package tarnel.usbtest;

import java.io.FileWriter;
import java.io.IOException;
import java.io.PrintWriter;
import java.util.Arrays;
import net.kov.usb.USBConnection;

/**
 * A desktop program over USBConnection for the end-to-end tests. It writes
 * what it finds, one line at a time, to the file named by its second
 * argument:
 *   list-open OUT                 the attached PINs, then an open on any
 *   echo OUT HASH COUNT           opens "echo" on the first PIN with the right
 *                                 answers and sends COUNT packets through it
 *   wrong OUT HASH                answers wrongly once and then gives none
 *   unplug OUT HASH               opens, echoes once, writes "ready" and
 *                                 receives until the connection ends
 * HASH is the device password's hash in hexadecimal.
 */
public final class ChannelProgram {
    private static PrintWriter out;

    public static void main(String[] args) throws Exception {
        System.loadLibrary("KOVUsbJni");
        out = new PrintWriter(new FileWriter(args[1]), true);
        try {
            switch (args[0]) {
                case "list-open" -> listOpen();
                case "echo" -> echo(hash(args[2]), Integer.parseInt(args[3]));
                case "wrong" -> wrong(hash(args[2]));
                case "unplug" -> unplug(hash(args[2]));
                default -> out.println("unknown mode " + args[0]);
            }
        } catch (IOException e) {
            out.println("exception: " + e.getMessage());
        }
        out.close();
    }

    private static byte[] hash(String hex) {
        byte[] bytes = new byte[hex.length() / 2];
        for (int i = 0; i < bytes.length; ++i) {
            bytes[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        }
        return bytes;
    }

    private static int firstPin() throws IOException {
        int[] pins = USBConnection.getAttachedDevices();
        out.println("devices " + pins.length);
        for (int pin : pins) {
            out.println("pin " + pin);
        }
        return pins.length > 0 ? pins[0] : 0;
    }

    private static void listOpen() throws IOException {
        firstPin();
        USBConnection connection = new USBConnection();
        out.println("open " + connection.open("echo", 0, new PasswordListener(new byte[20], false, 1)));
    }

    // One packet there and back; false when it did not come back intact.
    private static boolean roundTrip(USBConnection connection, byte[] packet) throws IOException {
        connection.send(packet, 0, packet.length);
        byte[] buffer = new byte[4096];
        for (int attempt = 0; attempt < 6; ++attempt) {
            int count = connection.receive(buffer);
            if (count > 0) {
                return Arrays.equals(packet, Arrays.copyOf(buffer, count));
            }
        }
        return false;
    }

    private static byte[] packet(int round) {
        byte[] packet = new byte[1 + (round * 397) % 2044];
        for (int i = 0; i < packet.length; ++i) {
            packet[i] = (byte) (round + i * 7);
        }
        return packet;
    }

    private static void echo(byte[] passwordHash, int count) throws IOException {
        int pin = firstPin();
        USBConnection connection = new USBConnection();
        out.println("open " + connection.open("echo", pin, new PasswordListener(passwordHash, false, 10)));
        int intact = 0;
        for (int round = 0; round < count; ++round) {
            if (roundTrip(connection, packet(round))) {
                ++intact;
            }
        }
        out.println("intact " + intact);
        connection.close();
    }

    private static void wrong(byte[] passwordHash) throws IOException {
        int pin = firstPin();
        USBConnection connection = new USBConnection();
        out.println("open " + connection.open("echo", pin, new PasswordListener(passwordHash, true, 1)));
    }

    private static void unplug(byte[] passwordHash) throws IOException {
        int pin = firstPin();
        USBConnection connection = new USBConnection();
        out.println("open " + connection.open("echo", pin, new PasswordListener(passwordHash, false, 10)));
        out.println("intact " + (roundTrip(connection, packet(1)) ? 1 : 0));
        out.println("ready");
        byte[] buffer = new byte[4096];
        for (int attempt = 0; attempt < 30; ++attempt) {
            connection.receive(buffer);
        }
        out.println("still open");
    }
}
