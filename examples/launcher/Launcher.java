import net.kov.ui.Bitmap;
import net.kov.ui.Display;
import net.kov.ui.Font;
import net.kov.ui.Graphics;
import net.kov.ui.Text;
import net.kov.vm.ArrayKit;
import net.kov.vm.DebugFile;
import net.kov.vm.DeviceEvents;
import net.kov.vm.DeviceMessage;
import net.kov.vm.Memory;

// The installed font files: the text library reads them through the first
// field of the object its panic handler was given.
final class FontFiles {
    Object[] files = new Object[2];
}

// A demonstration application manager: a title bar with the handheld's
// name, a menu of three entries and a status line. The trackwheel and the
// arrow keys move the selection, Enter (or a wheel click) opens an entry,
// Escape goes back. "Echo" shows the keys typed, "Picture" draws lines,
// shapes and a bitmap, "Clock" shows the free memory and the time, once a
// second. Between events the application waits in the VM, so the device
// stays idle.
public class Launcher {
    static final int KEYPAD = 2;
    static final int KEY_DOWN = 513;
    static final int WHEEL_ROLL = 519;
    static final int BACKSPACE = 8;
    static final int ENTER = 10;
    static final int RETURN = 13;
    static final int ESCAPE = 27;
    static final int WHEEL_CLICK = 260;

    static final int MENU = -1, ECHO = 0, PICTURE = 1, CLOCK = 2;
    static final String[] ENTRIES = {"Echo", "Picture", "Clock"};

    static final int TITLE_HEIGHT = 20;
    static final int LINE_HEIGHT = 22;

    final Graphics g;
    final int width, height;
    final boolean colour;
    final Font font = new Font(Font.chars("Block16"), 16);
    int page = MENU;
    int selected;
    final char[] typed = new char[40];
    int typedCount;

    Launcher(Graphics g, int width, int height, boolean colour) {
        this.g = g;
        this.width = width;
        this.height = height;
        this.colour = colour;
        g.setFont(font);
    }

    static byte[] bytesOf(String text) {
        byte[] bytes = new byte[text.length()];
        for (int i = 0; i < bytes.length; ++i) bytes[i] = (byte) text.charAt(i);
        return bytes;
    }

    // A file of the working folder in one block, or null.
    static byte[] readFile(String file) {
        byte[] name = bytesOf(file);
        int handle = DebugFile.open(name, false);
        if (handle < 0) return null;
        byte[] chunk = new byte[1024];
        int total = 0;
        for (int got; (got = DebugFile.read(handle, chunk, 0, chunk.length)) > 0;) total += got;
        DebugFile.close(handle);
        byte[] bytes = ArrayKit.newContiguousBytes(total);
        handle = DebugFile.open(name, false);
        if (handle < 0) return null;
        int at = 0;
        for (int got; at < total && (got = DebugFile.read(handle, bytes, at, total - at)) > 0;) at += got;
        DebugFile.close(handle);
        return at == total ? bytes : null;
    }

    void text(String s, int x, int y) {
        char[] chars = Font.chars(s);
        Text.drawChars(g, chars, 0, chars.length, x, y, 0, -1);
    }

    int ink() {
        return 0x000000;
    }

    int paper() {
        return 0xFFFFFF;
    }

    int accent() {
        return colour ? 0x1E4A8C : 0x000000;
    }

    void titleBar(String title) {
        g.setColour(accent());
        Graphics.fillRect(g, 0, 0, width, TITLE_HEIGHT);
        g.setColour(paper());
        text(title, 4, 2);
    }

    void statusLine(String status) {
        g.setColour(ink());
        Graphics.drawLine(g, 0, height - LINE_HEIGHT, width - 1, height - LINE_HEIGHT);
        text(status, 4, height - LINE_HEIGHT + 3);
    }

    void clear() {
        g.setColour(paper());
        Graphics.fillRect(g, 0, 0, width, height);
    }

    String name() {
        return colour ? "Zephra colour" : "Zephra classic";
    }

    void drawMenu() {
        clear();
        titleBar(name());
        for (int i = 0; i < ENTRIES.length; ++i) {
            int y = TITLE_HEIGHT + 8 + i * LINE_HEIGHT;
            if (i == selected) {
                g.setColour(accent());
                Graphics.fillRect(g, 0, y - 2, width, LINE_HEIGHT);
                g.setColour(paper());
            } else {
                g.setColour(ink());
            }
            text(ENTRIES[i], 12, y);
        }
        statusLine(width < 240 ? "Roll, then Enter" : "Roll to choose, Enter opens");
    }

    void drawEcho() {
        clear();
        titleBar("Echo");
        g.setColour(ink());
        text("Type on the keys:", 4, TITLE_HEIGHT + 8);
        Graphics.drawRect(g, 2, TITLE_HEIGHT + 30, width - 5, LINE_HEIGHT);
        Text.drawChars(g, typed, 0, typedCount, 6, TITLE_HEIGHT + 33, 0, -1);
        statusLine("Escape goes back");
    }

    // A 16 x 16 one-bit bitmap (columns of bits, lowest bit on top): a
    // diamond in a frame.
    static Bitmap diamond() {
        Bitmap b = Bitmap.mono(16, 16);
        for (int i = 0; i < 16; ++i) {
            b.setMonoPixel(i, 0);
            b.setMonoPixel(i, 15);
            b.setMonoPixel(0, i);
            b.setMonoPixel(15, i);
            int half = i < 8 ? i : 15 - i;
            b.setMonoPixel(i, 7 - half);
            b.setMonoPixel(i, 8 + half);
        }
        return b;
    }

    void drawPicture() {
        clear();
        titleBar("Picture");
        int top = TITLE_HEIGHT + 6, bottom = height - LINE_HEIGHT - 6;
        g.setColour(colour ? 0xC03030 : ink());
        for (int x = 4; x < width / 2; x += 12) Graphics.drawLine(g, 4, bottom, x, top);
        g.setColour(colour ? 0x2E8B57 : ink());
        Graphics.fillRoundRect(g, width / 2 + 4, top, width / 4, (bottom - top) / 2, 10, 10);
        g.setColour(colour ? 0x1E4A8C : ink());
        Graphics.drawArc(g, width / 2 + 4, top + (bottom - top) / 2 + 4, width / 4, (bottom - top) / 2 - 8, 0, 360);
        g.setColour(ink());
        Graphics.drawBitmap(g, width - 24, top, 16, 16, diamond(), 0, 0);
        statusLine("Escape goes back");
    }

    static String twoDigits(long v) {
        return v < 10 ? "0" + v : String.valueOf(v);
    }

    void drawClock() {
        clear();
        titleBar("Clock");
        g.setColour(ink());
        text("Free memory: " + Memory.free() + " bytes", 4, TITLE_HEIGHT + 8);
        long seconds = System.currentTimeMillis() / 1000;
        text("Time: " + twoDigits(seconds / 3600 % 24) + ":" + twoDigits(seconds / 60 % 60) + ":"
                + twoDigits(seconds % 60) + " UTC", 4, TITLE_HEIGHT + 8 + LINE_HEIGHT);
        statusLine("Escape goes back");
    }

    void draw() {
        if (page == MENU) drawMenu();
        else if (page == ECHO) drawEcho();
        else if (page == PICTURE) drawPicture();
        else drawClock();
        Graphics.updateDisplay(g);
    }

    // One keypad event; true when the screen changed.
    boolean handle(DeviceMessage m) {
        if (m.device != KEYPAD) return false;
        if (m.event == WHEEL_ROLL) {
            if (page != MENU) return false;
            int step = (short) m.subValue > 0 ? 1 : -1;
            selected = (selected + step + ENTRIES.length) % ENTRIES.length;
            return true;
        }
        if (m.event != KEY_DOWN) return false;
        int key = m.subValue;
        if (key == ESCAPE) {
            if (page == MENU) return false;
            page = MENU;
            return true;
        }
        if (page == MENU) {
            if (key != ENTER && key != RETURN && key != WHEEL_CLICK) return false;
            page = selected;
            if (page == ECHO) typedCount = 0;
            if (page == CLOCK) new Ticker(this).start();
            return true;
        }
        if (page == ECHO) {
            if (key == BACKSPACE) {
                if (typedCount == 0) return false;
                --typedCount;
                return true;
            }
            if (key >= 32 && key < 127 && typedCount < typed.length) {
                typed[typedCount++] = (char) key;
                return true;
            }
        }
        return false;
    }

    public static void main(String[] args) {
        FontFiles fonts = new FontFiles();
        Font.registerPanicHandler(fonts);
        String[] faces = {"launcher-text.cbf", "plain-stroke.sff"};
        for (int i = 0; i < faces.length; ++i) {
            byte[] file = readFile(faces[i]);
            fonts.files[i] = file;
            if (file == null || Font.install(file, null, true, i) == 0) System.out.println("launcher: no face " + faces[i]);
        }
        int width = Display.width(), height = Display.height();
        Graphics g = Graphics.forScreen(width, height);
        Graphics.setDisplayOwner(-1);
        Display.enable();
        Launcher launcher = new Launcher(g, width, height, Display.colourCount() > 4);
        synchronized (launcher) {
            launcher.draw();
        }
        System.out.println("launcher: menu shown");
        DeviceMessage m = new DeviceMessage();
        while (true) {
            if (!DeviceEvents.waitFor(m)) continue;
            synchronized (launcher) {
                if (launcher.handle(m)) {
                    launcher.draw();
                    System.out.println("launcher: page " + launcher.page + " selected " + launcher.selected
                            + " typed " + launcher.typedCount);
                }
            }
        }
    }
}

// Redraws the clock once a second while it is shown, then ends.
final class Ticker extends Thread {
    private final Launcher launcher;

    Ticker(Launcher launcher) {
        this.launcher = launcher;
    }

    public void run() {
        while (true) {
            try {
                Thread.sleep(1000);
            } catch (InterruptedException e) {
                return;
            }
            synchronized (launcher) {
                if (launcher.page != Launcher.CLOCK) return;
                launcher.draw();
            }
        }
    }
}
