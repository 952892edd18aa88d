#pragma once
// The first administrator, created together with the user table. Its initial
// password is "admin"; operators are told to change it at once.
namespace sorvane::first_admin {

inline constexpr int kId = 1;
inline constexpr char kUserName[] = "admin";
// Argon2i PHC text of "admin" (checked against Debian's argon2 and python3-argon2).
inline constexpr char kPasswordHash[] = "$argon2i$v=19$m=16,t=2,p=1$pMQBbmi14J0XHnHtWtBcsA$8lAFL4RrPb6M9y6z8tAy6w";

}  // namespace sorvane::first_admin
