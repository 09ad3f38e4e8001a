// A char array of 100,000 entries: filled, case-folded, counted and
// reversed, n rounds.
public class BenchChars {
    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        char[] text = new char[100000];
        long sum = 0;
        for (int round = 0; round < n; round++) {
            for (int i = 0; i < text.length; i++) text[i] = (char) ('A' + (i * 7 + round) % 58);
            int letters = 0;
            for (int i = 0; i < text.length; i++) {
                char c = text[i];
                if (c >= 'A' && c <= 'Z') text[i] = (char) (c + 32);
                if (c >= 'a' && c <= 'z') letters++;
            }
            for (int i = 0, j = text.length - 1; i < j; i++, j--) {
                char t = text[i];
                text[i] = text[j];
                text[j] = t;
            }
            sum += letters + text[round % text.length];
        }
        System.out.println(sum);
    }
}
