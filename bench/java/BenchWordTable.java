// Words counted in a hash table of the program's own over char arrays, n
// rounds of 2,000 words.
public class BenchWordTable {
    static final class Entry {
        final char[] word;
        int count;
        Entry next;
        Entry(char[] word) { this.word = word; }
    }

    static int hash(char[] w) {
        int h = 0;
        for (int i = 0; i < w.length; i++) h = h * 31 + w[i];
        return h & 0x7FFFFFFF;
    }

    static boolean same(char[] a, char[] b) {
        if (a.length != b.length) return false;
        for (int i = 0; i < a.length; i++)
            if (a[i] != b[i]) return false;
        return true;
    }

    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        char[][] words = new char[2000][];
        for (int i = 0; i < words.length; i++) {
            int k = (i * 7919) % 211;
            char[] w = new char[3 + k % 5];
            for (int j = 0; j < w.length; j++) w[j] = (char) ('a' + (k + j * 3) % 26);
            words[i] = w;
        }
        long total = 0;
        for (int round = 0; round < n; round++) {
            Entry[] table = new Entry[256];
            int distinct = 0;
            for (int i = 0; i < words.length; i++) {
                char[] w = words[i];
                int slot = hash(w) & 255;
                Entry e = table[slot];
                while (e != null && !same(e.word, w)) e = e.next;
                if (e == null) {
                    e = new Entry(w);
                    e.next = table[slot];
                    table[slot] = e;
                    distinct++;
                }
                e.count++;
            }
            total += distinct;
        }
        System.out.println(total);
    }
}
