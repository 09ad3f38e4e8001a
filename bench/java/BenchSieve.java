// The sieve of Eratosthenes over a boolean array of 100,000 entries, n rounds.
public class BenchSieve {
    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        boolean[] composite = new boolean[100000];
        int count = 0;
        for (int round = 0; round < n; round++) {
            for (int i = 0; i < composite.length; i++) composite[i] = false;
            count = 0;
            for (int i = 2; i < composite.length; i++) {
                if (composite[i]) continue;
                count++;
                for (int j = i + i; j < composite.length; j += i) composite[j] = true;
            }
        }
        System.out.println(count);
    }
}
