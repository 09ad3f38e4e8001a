// Objects made, fields read and written, virtual and interface calls, n rounds.
public class BenchObjects {
    interface Step {
        int apply(int v);
    }

    static class Add implements Step {
        final int k;

        Add(int k) {
            this.k = k;
        }

        public int apply(int v) {
            return v + k;
        }
    }

    static class Twice extends Add {
        Twice(int k) {
            super(k);
        }

        public int apply(int v) {
            return super.apply(v) * 2;
        }
    }

    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        Step[] steps = {new Add(3), new Twice(1), new Add(-5)};
        int v = 0;
        for (int i = 0; i < n; i++) {
            v = steps[i % 3].apply(v) & 0xFFFF;
            if (i % 64 == 0) steps[1] = new Twice(i & 7);
        }
        System.out.println(v);
    }
}
