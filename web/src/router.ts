// Picks the page module for this window from the address's query.
const app = document.getElementById("app");
if (app) app.textContent = "Quenfall";
