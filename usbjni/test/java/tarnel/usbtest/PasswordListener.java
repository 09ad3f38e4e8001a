package tarnel.usbtest;

import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import net.kov.usb.USBConnectionListener;

/**
 * Answers a handheld's challenge as its owner does: SHA-1 over the
 * challenge (four bytes, little-endian) followed by the password's hash.
 * With wrongFirst set, the first answer is spoilt; after that many
 * answers, it gives none.
 */
public class PasswordListener implements USBConnectionListener {
    private final byte[] passwordHash;
    private final boolean wrongFirst;
    private final int answers;
    private int asked;

    public PasswordListener(byte[] passwordHash, boolean wrongFirst, int answers) {
        this.passwordHash = passwordHash.clone();
        this.wrongFirst = wrongFirst;
        this.answers = answers;
    }

    /** The hash the handheld keeps of a password: SHA-1 over its bytes. */
    public static byte[] hashOf(String password) {
        return sha1().digest(password.getBytes(java.nio.charset.StandardCharsets.UTF_8));
    }

    static MessageDigest sha1() {
        try {
            return MessageDigest.getInstance("SHA-1");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }

    @Override
    public synchronized byte[] getPasswordHash(int challenge) {
        if (asked >= answers) {
            return null;
        }
        MessageDigest digest = sha1();
        digest.update(new byte[] {(byte) challenge, (byte) (challenge >>> 8), (byte) (challenge >>> 16),
                                  (byte) (challenge >>> 24)});
        digest.update(passwordHash);
        byte[] answer = digest.digest();
        if (wrongFirst && asked == 0) {
            answer[0] ^= 0x5A;
        }
        ++asked;
        return answer;
    }
}
