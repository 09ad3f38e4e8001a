package tarnel.usbtest;

import java.util.ArrayList;
import java.util.List;
import net.kov.usb.USBConnectionListener;

/** Gives the scripted answers in turn (null once they run out). */
public class ScriptedListener implements USBConnectionListener {
    private final byte[][] answers;
    private final List<Integer> challenges = new ArrayList<>();

    public ScriptedListener(byte[][] answers) {
        this.answers = answers;
    }

    @Override
    public synchronized byte[] getPasswordHash(int challenge) {
        int round = challenges.size();
        challenges.add(challenge);
        return round < answers.length ? answers[round] : null;
    }

    /** The challenges asked so far. */
    public synchronized int[] challenges() {
        return challenges.stream().mapToInt(Integer::intValue).toArray();
    }
}
