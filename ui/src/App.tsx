export function App() {
  return <main className="bv-app">briVex</main>;
}
