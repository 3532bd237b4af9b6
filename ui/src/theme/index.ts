import "../fonts";
import "../base.css";
