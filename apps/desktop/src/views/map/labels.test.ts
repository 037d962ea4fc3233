import { describe, expect, it } from "vitest";
import { clusterLabels, insidePolygon } from "./labels";

describe("clusterLabels", () => {
  it("names each cluster by its typical title words", () => {
    const points = [
      { title: "Sourdough bread", cluster: 0 },
      { title: "Rye bread starter", cluster: 0 },
      { title: "Bread and the oven", cluster: 0 },
      { title: "Garden planning", cluster: 1 },
      { title: "Garden soil notes", cluster: 1 },
      { title: "The 2024 garden", cluster: 1 },
      { title: "Untitled", cluster: 2 },
    ];
    const labels = clusterLabels(points);
    expect(labels[0]).toMatch(/^bread/);
    expect(labels[1]).toMatch(/^garden/);
    expect(labels[2]).toBe("Cluster 3");
  });
});

describe("insidePolygon", () => {
  const square: [number, number][] = [[0, 0], [10, 0], [10, 10], [0, 10]];
  const notch: [number, number][] = [[0, 0], [10, 0], [10, 10], [5, 2], [0, 10]];
  it.each([
    [5, 5, square, true],
    [11, 5, square, false],
    [5, 8, notch, false],
    [1, 5, notch, true],
  ] as const)("(%d, %d)", (x, y, polygon, want) => {
    expect(insidePolygon(x, y, polygon)).toBe(want);
  });
});
