// Strings built and compared, n rounds.
public class BenchStrings {
    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        int total = 0;
        for (int i = 0; i < n; i++) {
            StringBuilder b = new StringBuilder();
            b.append("item").append(i).append('-').append(i * 31);
            String s = b.toString();
            total += s.length() + s.charAt(s.length() - 1) + (s.equals("item7-217") ? 1000 : 0) + s.hashCode() % 7;
        }
        System.out.println(total);
    }
}
