// The interpreter benchmark's programs for the JDK's interpreter: each has
// the instruction shape of its twin in InterpreterPrograms.h. Run as
//   java -Xint -cp <dir> InterpreterPrograms <program> <n> <runs> <result file>
// it writes the best time of <runs> runs in nanoseconds and the program's
// result to the file. Arrays and objects are made once and reused.
import java.io.FileWriter;
import java.io.IOException;

public class InterpreterPrograms {
    static class Base {}
    static class Leaf extends Base {}

    static int loop(int n) {
        int s = 0;
        do {
            s += n;
            n--;
        } while (n > 0);
        return s;
    }

    static int leaf(int x) {
        return x + 1;
    }

    static int calls(int n) {
        int s = 0;
        do {
            s = leaf(s);
            n--;
        } while (n > 0);
        return s;
    }

    static int fib(int n) {
        if (n >= 2) return fib(n - 1) + fib(n - 2);
        return n;
    }

    static int arrays(int n, int[] a) {
        int x = 0;
        do {
            a[n % 1000] = n;
            x = a[n % 1000];
            n--;
        } while (n > 0);
        return x;
    }

    static boolean typeTests(int n, Object o) {
        boolean x = false;
        do {
            x = o instanceof Base;
            n--;
        } while (n > 0);
        return x;
    }

    static int doubles(int n) {
        double d = 0;
        do {
            d = d * 1.0000000000000002 + 1.0;
            n--;
        } while (n > 0);
        return (int) d;
    }

    static int sieve(int n, byte[] flags) {
        int count = 0;
        do {
            count = 0;
            for (int i = 0; i < flags.length; i++) flags[i] = 1;
            for (int i = 2; i < flags.length; i++) {
                if (flags[i] != 0) {
                    count++;
                    for (int k = i + i; k < flags.length; k += i) flags[k] = 0;
                }
            }
            n--;
        } while (n > 0);
        return count;
    }

    static int matmul(int n, int[] a, int[] b, int[] c) {
        do {
            for (int i = 0; i < 16; i++) {
                for (int j = 0; j < 16; j++) {
                    int s = 0;
                    for (int k = 0; k < 16; k++) s += a[i * 16 + k] * b[k * 16 + j];
                    c[i * 16 + j] = s;
                }
            }
            n--;
        } while (n > 0);
        return c[17];
    }

    static int charHash(int n, char[] text) {
        int h = 0;
        do {
            h = 0;
            for (int i = 0; i < text.length; i++) h = 31 * h + text[i];
            n--;
        } while (n > 0);
        return h;
    }

    public static void main(String[] args) throws IOException {
        final String program = args[0];
        final int n = Integer.parseInt(args[1]);
        final int runs = Integer.parseInt(args[2]);
        final int[] ints = new int[1000];
        final byte[] flags = new byte[4000];
        final int[] a = new int[256], b = new int[256], c = new int[256];
        for (int i = 0; i < 256; i++) {
            a[i] = i;
            b[i] = 256 - i;
        }
        final char[] text = new char[1000];
        for (int i = 0; i < text.length; i++) text[i] = (char) ('a' + i % 26);
        final Object leaf = new Leaf();
        long best = Long.MAX_VALUE;
        long result = 0;
        for (int r = 0; r <= runs; r++) {  // run 0 loads and links the classes
            final long start = System.nanoTime();
            switch (program) {
            case "loop": result = loop(n); break;
            case "calls": result = calls(n); break;
            case "fib": result = fib(n); break;
            case "arrays": result = arrays(n, ints); break;
            case "typeTests": result = typeTests(n, leaf) ? 1 : 0; break;
            case "doubles": result = doubles(n); break;
            case "sieve": result = sieve(n, flags); break;
            case "matmul": result = matmul(n, a, b, c); break;
            case "charHash": result = charHash(n, text); break;
            default: throw new IllegalArgumentException(program);
            }
            final long time = System.nanoTime() - start;
            if (r > 0 && time < best) best = time;
        }
        try (FileWriter out = new FileWriter(args[3])) {
            out.write(best + " " + result + "\n");
        }
    }
}
