// The History page. Its list, totals and cloud copy arrive with the page's own work; until then
// entering the page renders nothing.
export async function renderHistory() {}
