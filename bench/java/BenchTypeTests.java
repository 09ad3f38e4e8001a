// instanceof and casts over a small class and interface hierarchy, n rounds.
public class BenchTypeTests {
    interface Named { int name(); }
    static class Animal { int legs() { return 4; } }
    static class Bird extends Animal implements Named {
        int legs() { return 2; }
        public int name() { return 7; }
    }
    static class Fish extends Animal { int legs() { return 0; } }
    static class Robot implements Named { public int name() { return 11; } }

    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        Object[] things = {new Animal(), new Bird(), new Fish(), new Robot(), "text", new Bird()};
        long sum = 0;
        for (int i = 0; i < n; i++) {
            Object o = things[i % things.length];
            if (o instanceof Animal) sum += ((Animal) o).legs();
            if (o instanceof Named) sum += ((Named) o).name();
            if (o instanceof Fish) sum -= 1;
            if (o instanceof String) sum += 3;
        }
        System.out.println(sum);
    }
}
